#pragma once
// A prepared statement of the archive writer, its values bound by position. The writer's
// SQL is the same for both engines; how a value reaches the server is not. SQLite takes
// it through Qt SQL. Qt's PostgreSQL driver would write every bound value into the text
// of an EXECUTE, which the server then parses and evaluates value by value (half of its
// time for an ingest, and a third of ours formatting it); there the values go through
// libpq as real protocol parameters, on the same connection and so in the same transaction.

#include "archive.h"

#include <QSqlError>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::archive {

class WriteStatement {
public:
    // values: how many placeholders the statement has, named with prefix where names are used.
    static std::unique_ptr<WriteStatement> make(Archive& archive, char prefix, int values);
    virtual ~WriteStatement() = default;

    // The placeholder of a value, and all of them as rows of `per_row`: "(:f0, :f1), (:f2, :f3)".
    virtual const std::string& placeholder(int at) const = 0;
    std::string rows(int per_row) const;

    // Throws ArchiveError.
    virtual void prepare(const std::string& sql) = 0;

    // A value stays bound between executions; binding what is bound already costs nothing.
    virtual void integer(int at, std::int64_t value) = 0;
    // code_page: the value is Windows-1252 text, as the lines of a log are; else UTF-8.
    virtual void text(int at, const std::string& value, bool code_page = false) = 0;
    virtual void blob(int at, std::string_view bytes) = 0;
    virtual void real(int at, const std::optional<double>& value) = 0;

    // False when it failed: error() says why, in the driver's words and code.
    virtual bool exec() = 0;
    virtual QSqlError error() const = 0;
    virtual bool next() = 0;
    virtual std::int64_t integer_at(int column) const = 0;
    virtual std::string_view bytes_at(int column) const = 0;
    virtual int rows_affected() const = 0;
    // The id of the row a one-row insert stored (SQLite, where inserts return nothing).
    virtual std::int64_t last_insert_id() const = 0;
    virtual void finish() = 0;

protected:
    explicit WriteStatement(int values) : count_(values), integers_(values), texts_(values), known_(values, 0) {}

    // Only what changed since the execution before is bound again: consecutive frames
    // share most of their values. True when the place holds this value already; else it
    // is noted as bound, and the caller binds it.
    bool bound_already(int at, std::int64_t value);
    bool bound_already(int at, std::string_view value);
    // The place is bound anew next time, whatever comes (reals and nulls are not noted).
    void forget(int at) { known_[static_cast<std::size_t>(at)] = 0; }

    int count_;

private:
    std::vector<std::int64_t> integers_;
    std::vector<std::string> texts_;
    std::vector<char> known_;
};

} // namespace tavik::archive
