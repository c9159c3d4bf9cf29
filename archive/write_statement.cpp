/*
 * Binds the archive writer's values to a prepared statement in one of two ways, chosen by
 * WriteStatement::make from the archive's engine. QtStatement goes through a QSqlQuery with named
 * placeholders; PostgresStatement goes through libpq's PQprepare and PQexecPrepared on the
 * connection Qt's driver holds. The base class notes each place's last integer or text, so neither
 * class rebinds a value unchanged since the previous execution, while reals are bound every time.
 * A caller prepares once, then binds, executes, reads rows with next and the column getters, and
 * finish releases the result.
 */
#include "write_statement.h"

#include "ansi_text.h"
#include "postgres_handle.h"

#include <QByteArray>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <endian.h>
#include <vector>

namespace tavik::archive {

namespace {

// One QChar per byte, since each Windows-1252 byte is one character; the string is sized up front
// and every slot is written, so nothing stays uninitialized.
QString from_code_page(const std::string& text)
{
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* at = out.data();
    for (const char c : text)
        *at++ = QChar(c == '\0' ? kStoredNul : unicode_of_1252(static_cast<unsigned char>(c)));
    return out;
}

// The scan for NUL spares the replace pass for the common text that has none.
QString from_utf8(const std::string& text)
{
    QString out = QString::fromStdString(text);
    if (text.find('\0') != std::string::npos)
        out.replace(QChar(0), QChar(kStoredNul));
    return out;
}

// The same characters as from_code_page, as UTF-8, without a QString between.
void code_page_to_utf8(const std::string& text, std::string& out)
{
    // out is a reused buffer (a PostgresStatement value), so it is cleared before characters are
    // appended.
    out.clear();
    for (const char c : text)
        append_utf8_character(c == '\0' ? kStoredNul : unicode_of_1252(static_cast<unsigned char>(c)), out);
}

// The placeholders are named (:f0, :f1, ...) and each name is made once: binding by
// number would format the number into a name for every value bound.
class QtStatement final : public WriteStatement {
public:
    // With prefix 'f' and 3 values the names are ":f0", ":f1", ":f2"; the std::string copies let
    // placeholder() return a reference.
    QtStatement(Archive& archive, char prefix, int values)
        : WriteStatement(values), archive_(archive), query_(archive.database())
    {
        for (int i = 0; i < values; ++i) {
            names_.push_back(QStringLiteral(":") + QLatin1Char(prefix) + QString::number(i));
            placeholders_.push_back(names_.back().toStdString());
        }
        query_.setForwardOnly(true);
    }

    const std::string& placeholder(int at) const override { return placeholders_[index(at)]; }

    void prepare(const std::string& sql) override
    {
        if (!query_.prepare(QString::fromStdString(sql)))
            archive_.fail("cannot prepare to store frames", query_);
    }

    void integer(int at, std::int64_t value) override
    {
        if (!bound_already(at, value))
            query_.bindValue(names_[index(at)], static_cast<qlonglong>(value));
    }
    void text(int at, const std::string& value, bool code_page) override
    {
        if (!bound_already(at, value))
            query_.bindValue(names_[index(at)], code_page ? from_code_page(value) : from_utf8(value));
    }
    void blob(int at, std::string_view bytes) override
    {
        if (!bound_already(at, bytes))
            query_.bindValue(names_[index(at)], QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    // Forgotten so the place is bound again next time; an absent value binds a null typed as
    // Double.
    void real(int at, const std::optional<double>& value) override
    {
        forget(at);
        query_.bindValue(names_[index(at)], value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double)));
    }

    bool exec() override { return query_.exec(); }
    QSqlError error() const override { return query_.lastError(); }
    bool next() override { return query_.next(); }
    std::int64_t integer_at(int column) const override { return query_.value(column).toLongLong(); }
    std::string_view bytes_at(int column) const override
    {
        // bytes_ keeps the QByteArray alive, so the returned view stays valid until the next
        // bytes_at call.
        bytes_ = query_.value(column).toByteArray();
        return std::string_view(bytes_.constData(), static_cast<std::size_t>(bytes_.size()));
    }
    int rows_affected() const override { return query_.numRowsAffected(); }
    std::int64_t last_insert_id() const override { return query_.lastInsertId().toLongLong(); }
    void finish() override { query_.finish(); }

private:
    static std::size_t index(int at) { return static_cast<std::size_t>(at); }

    Archive& archive_;
    QSqlQuery query_;
    std::vector<QString> names_;
    std::vector<std::string> placeholders_;
    mutable QByteArray bytes_;
};

// Integers and reals go as text (what the server infers for the placeholder reads them,
// whatever its width); texts and bytes as they are (binary format: no escaping, no hex).
// Results come back in binary: ids as 8 bytes, frames as their bytes.
class PostgresStatement final : public WriteStatement {
public:
    PostgresStatement(Archive& archive, PGconn* connection, int values)
        : WriteStatement(values), archive_(archive), connection_(connection), values_(values), pointers_(values),
          lengths_(values), formats_(values, 0), null_(values, 0)
    {
        // A process-wide atomic counter gives every statement its own server-side name:
        // "tavik_write_0", "tavik_write_1", and so on.
        static std::atomic<unsigned> counter{0};
        name_ = "tavik_write_" + std::to_string(counter.fetch_add(1));
        for (int i = 0; i < values; ++i)
            placeholders_.push_back("$" + std::to_string(i + 1));
    }
    ~PostgresStatement() override
    {
        // The DEALLOCATE runs only when the connection is up and no transaction is open; otherwise
        // the statement stays until the connection closes.
        finish();
        // A statement of a writer that goes while its connection stays would stay prepared
        // on the server until the connection closes.
        if (prepared_ && PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) == PQTRANS_IDLE)
            PQclear(PQexec(connection_, ("DEALLOCATE " + name_).c_str()));
    }

    const std::string& placeholder(int at) const override { return placeholders_[index(at)]; }

    void prepare(const std::string& sql) override
    {
        finish();
        // No parameter types are given, so the server infers one for each of the count_
        // placeholders from the SQL.
        result_ = PQprepare(connection_, name_.c_str(), sql.c_str(), count_, nullptr);
        if (!succeeded())
            archive_.fail("cannot prepare to store frames", error());
        // Reached only when fail did not throw; the result of the prepare is then freed, leaving
        // result_ empty.
        prepared_ = true;
        finish();
    }

    void integer(int at, std::int64_t value) override
    {
        if (bound_already(at, value))
            return;
        const std::size_t i = index(at);
        char digits[24];
        // 24 characters hold any int64 in decimal (at most 20 with the sign); -42 becomes "-42",
        // length 3, sent as text (format 0).
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        values_[i].assign(digits, end);
        set(i, 0, false);
    }
    void text(int at, const std::string& value, bool code_page) override
    {
        if (bound_already(at, value))
            return;
        const std::size_t i = index(at);
        if (code_page) {
            // Converted straight into the value's buffer, with no QString in between.
            code_page_to_utf8(value, values_[i]);
        } else {
            // Through QString as Qt SQL would: bytes that are no UTF-8 become U+FFFD, not
            // a statement the server refuses.
            const QByteArray utf8 = from_utf8(value).toUtf8();
            values_[i].assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        }
        set(i, 1, false);
    }
    void blob(int at, std::string_view bytes) override
    {
        if (bound_already(at, bytes))
            return;
        const std::size_t i = index(at);
        values_[i].assign(bytes.data(), bytes.size());
        set(i, 1, false);
    }
    void real(int at, const std::optional<double>& value) override
    {
        forget(at);
        const std::size_t i = index(at);
        if (!value) {
            set(i, 0, true);
            return;
        }
        char digits[32];
        // to_chars writes the shortest text that reads back as the same double, for example
        // "3.25"; 32 characters hold any of them.
        const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
        values_[i].assign(digits, end);
        set(i, 0, false);
    }

    bool exec() override
    {
        finish();
        // The pointers are taken afresh at each execution, because reassigning a value may move
        // its characters.
        for (std::size_t i = 0; i < values_.size(); ++i)
            pointers_[i] = null_[i] ? nullptr : values_[i].c_str();
        // The final 1 asks for every result column in binary.
        result_ = PQexecPrepared(connection_, name_.c_str(), count_, pointers_.data(), lengths_.data(), formats_.data(),
                                 1);
        // row_ starts before the first row, so the first next() moves to row 0.
        row_ = -1;
        return succeeded();
    }

    // As Qt's driver words it, so that a failure reads and is classified the same.
    QSqlError error() const override
    {
        // The SQLSTATE is appended in parentheses, for example "...(23505)", and is also passed as
        // the error's code.
        QString message = QString::fromUtf8(PQerrorMessage(connection_));
        QString code;
        if (result_) {
            const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
            code = QString::fromLatin1(state ? state : "");
            message += QStringLiteral("(%1)").arg(code);
        }
        return QSqlError(QStringLiteral("QPSQL: Unable to execute statement"), message, QSqlError::StatementError, code);
    }

    // True while row_ is still below the number of rows returned; false when no result is held.
    bool next() override { return result_ && ++row_ < PQntuples(result_); }
    std::int64_t integer_at(int column) const override
    {
        const char* value = PQgetvalue(result_, row_, column);
        // Binary integers come big-endian: 8 bytes for bigint, 4 for integer. The bytes 00 00 00
        // 2A read as 42, and any other length, such as 0 for NULL, gives 0.
        switch (PQgetlength(result_, row_, column)) {
        case 8: {
            std::uint64_t big = 0;
            std::memcpy(&big, value, 8);
            return static_cast<std::int64_t>(be64toh(big));
        }
        case 4: {
            std::uint32_t big = 0;
            std::memcpy(&big, value, 4);
            return static_cast<std::int32_t>(be32toh(big));
        }
        default:
            return 0;
        }
    }
    std::string_view bytes_at(int column) const override
    {
        // The view points into result_ and is valid only until finish or the next exec.
        return std::string_view(PQgetvalue(result_, row_, column),
                                static_cast<std::size_t>(PQgetlength(result_, row_, column)));
    }
    // PQcmdTuples gives the count as text, and an empty string for commands that report none,
    // which atoi reads as 0; -1 means there is no result.
    int rows_affected() const override { return result_ ? std::atoi(PQcmdTuples(result_)) : -1; }
    // Always 0 on this engine.
    std::int64_t last_insert_id() const override { return 0; }
    void finish() override
    {
        if (result_)
            PQclear(result_);
        result_ = nullptr;
        row_ = -1;
    }

private:
    static std::size_t index(int at) { return static_cast<std::size_t>(at); }
    bool succeeded() const
    {
        // A missing result counts as failure; both a command and a query that returned rows count
        // as success.
        const ExecStatusType status = result_ ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    void set(std::size_t i, int format, bool null)
    {
        formats_[i] = format;
        lengths_[i] = static_cast<int>(values_[i].size());
        null_[i] = null ? 1 : 0;
    }

    Archive& archive_;
    PGconn* connection_;
    std::string name_;
    bool prepared_ = false;
    std::vector<std::string> placeholders_;
    std::vector<std::string> values_;
    std::vector<const char*> pointers_;
    std::vector<int> lengths_, formats_;
    std::vector<char> null_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

// Two distinct failures: the driver gives no handle at all, or it gives a null connection.
PGconn* connection_of(Archive& archive)
{
    const std::optional<PGconn*> handle = postgres_handle(archive.database());
    if (!handle)
        archive.fail("cannot prepare to store frames", QStringLiteral("the PostgreSQL driver gives no connection handle"));
    PGconn* connection = *handle;
    if (!connection)
        archive.fail("cannot prepare to store frames", QStringLiteral("not connected"), true);
    return connection;
}

} // namespace

std::unique_ptr<WriteStatement> WriteStatement::make(Archive& archive, char prefix, int values)
{
    // PostgreSQL takes the libpq path; every other engine goes through Qt SQL.
    if (archive.engine() == Engine::Postgres)
        return std::make_unique<PostgresStatement>(archive, connection_of(archive), values);
    return std::make_unique<QtStatement>(archive, prefix, values);
}

// At the first binding of a place known_ is 0, so it always binds. Binding 7 twice returns false
// and notes 7, then returns true.
bool WriteStatement::bound_already(int at, std::int64_t value)
{
    const auto i = static_cast<std::size_t>(at);
    if (known_[i] && integers_[i] == value)
        return true;
    integers_[i] = value;
    known_[i] = 1;
    return false;
}

// The text is copied, so the comparison at the next binding does not depend on the caller's
// buffer.
bool WriteStatement::bound_already(int at, std::string_view value)
{
    const auto i = static_cast<std::size_t>(at);
    if (known_[i] && texts_[i] == value)
        return true;
    texts_[i] = value;
    known_[i] = 1;
    return false;
}

// With 4 placeholders and per_row 2 the loop writes "(" :f0, ", " :f1, "), (" :f2, ", " :f3, and
// the closing ")" gives "(:f0, :f1), (:f2, :f3)"; on PostgreSQL the same call gives "($1, $2),
// ($3, $4)".
std::string WriteStatement::rows(int per_row) const
{
    std::string text;
    for (int i = 0; i < count_; ++i) {
        text += i % per_row == 0 ? (i == 0 ? "(" : "), (") : ", ";
        text += placeholder(i);
    }
    return text + ")";
}

} // namespace tavik::archive
