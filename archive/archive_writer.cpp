#include "archive_writer.h"

#include "ansi_text.h"
#include "column_names.h"
#include "retryable.h"

#include <QByteArray>
#include <QSqlError>
#include <QVariant>

#include <thread>

namespace tavik::archive {

namespace {

constexpr int kAttempts = 5;

QVariant optional_real(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

QString from_code_page(const std::string& text)
{
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* at = out.data();
    for (const char c : text)
        *at++ = QChar(c == '\0' ? kStoredNul : unicode_of_1252(static_cast<unsigned char>(c)));
    return out;
}

QString from_utf8(const std::string& text)
{
    QString out = QString::fromStdString(text);
    if (text.find('\0') != std::string::npos)
        out.replace(QChar(0), QChar(kStoredNul));
    return out;
}

QByteArray bytes_of(const FrameBuffer& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data()), kFrameLength);
}

std::size_t frame_order_index()
{
    static const std::size_t index = [] {
        for (std::size_t k = 0; k < parameter_columns().size(); ++k)
            if (parameter_columns()[k] == frame_order_column())
                return k;
        return std::size_t{0};
    }();
    return index;
}

} // namespace

ArchiveWriter::ArchiveWriter(Archive& archive)
    : archive_(archive), insert_frame_(archive.database()), select_frame_(archive.database()),
      insert_reception_(archive.database()), update_first_(archive.database()), frame_binds_('f', kParameterCount + 4),
      select_binds_('s', 2), reception_binds_('r', 8), update_binds_('u', 4), buckets_(archive)
{
    std::string columns = "frame, first_received_at, first_station";
    for (const std::string& column : parameter_columns())
        columns += ", " + column;
    columns += ", text_field";
    prepare(insert_frame_, "INSERT INTO frames (" + columns + ") VALUES (" + frame_binds_.placeholders()
                               + ") ON CONFLICT DO NOTHING" + (archive.dialect().returning_id ? " RETURNING id" : ""));
    prepare(select_frame_, "SELECT id FROM frames WHERE " + frame_order_column() + " = :s0 AND frame = :s1");
    prepare(insert_reception_, "INSERT INTO receptions (frame_id, received_at, station, source, rssi, snr,"
                               " frequency_error, time_label) VALUES (" + reception_binds_.placeholders()
                               + ") ON CONFLICT DO NOTHING");
    // The frame keeps its earliest reception's time and station, so that the telemetry
    // view and exports find a frame's first reception through one index.
    prepare(update_first_, "UPDATE frames SET first_received_at = :u0, first_station = :u1 WHERE id = :u2"
                           " AND first_received_at > :u3");
}

void ArchiveWriter::prepare(QSqlQuery& query, const std::string& sql)
{
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromStdString(sql)))
        archive_.fail("cannot prepare to store frames", query);
}

ArchiveWriter::Queued& ArchiveWriter::next_in_queue()
{
    if (queued_ == 0)
        queue_started_ = std::chrono::steady_clock::now();
    if (queued_ == queue_.size())
        queue_.emplace_back();
    return queue_[queued_];
}

void ArchiveWriter::queued_one()
{
    ++queued_;
    if (queued_ >= kMaxBatch)
        commit();
    else
        commit_if_due();
}

void ArchiveWriter::add(const Reception& reception)
{
    Queued& entry = next_in_queue();
    entry.reception = reception;
    DecoderSink silent;
    decode_frame(reception.frame, entry.record, silent);
    queued_one();
}

void ArchiveWriter::add(const Reception& reception, Tlm_Record& record)
{
    Queued& entry = next_in_queue();
    entry.reception = reception;
    std::swap(entry.record, record);
    queued_one();
}

void ArchiveWriter::commit_if_due()
{
    if (queued_ > 0 && std::chrono::steady_clock::now() - queue_started_ >= kMaxBatchAge)
        commit();
}

void ArchiveWriter::commit()
{
    if (queued_ == 0)
        return;
    for (int attempt = 1;; ++attempt) {
        try {
            const Counts counts = store_queue();
            new_frames_ += counts.frames;
            new_receptions_ += counts.receptions;
            queued_ = 0;
            return;
        } catch (const RetryableFailure&) {
            if (attempt == kAttempts)
                throw ArchiveError("archive " + archive_.shown_name()
                                   + ": cannot store frames: other writers kept ending this one's transaction");
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        }
    }
}

ArchiveWriter::Binds::Binds(char prefix, int count) : integers_(count), texts_(count), known_(count, 0)
{
    for (int i = 0; i < count; ++i)
        names_.push_back(QStringLiteral(":") + QLatin1Char(prefix) + QString::number(i));
}

std::string ArchiveWriter::Binds::placeholders() const
{
    std::string text;
    for (const QString& name : names_)
        text += (text.empty() ? "" : ", ") + name.toStdString();
    return text;
}

void ArchiveWriter::Binds::integer(QSqlQuery& query, int at, std::int64_t value)
{
    const auto i = static_cast<std::size_t>(at);
    if (known_[i] && integers_[i] == value)
        return;
    query.bindValue(name(at), static_cast<qlonglong>(value));
    integers_[i] = value;
    known_[i] = 1;
}

void ArchiveWriter::Binds::text(QSqlQuery& query, int at, const std::string& value, bool code_page)
{
    const auto i = static_cast<std::size_t>(at);
    if (known_[i] && texts_[i] == value)
        return;
    query.bindValue(name(at), code_page ? from_code_page(value) : from_utf8(value));
    texts_[i] = value;
    known_[i] = 1;
}

void ArchiveWriter::Binds::blob(QSqlQuery& query, int at, const std::string& value)
{
    const auto i = static_cast<std::size_t>(at);
    if (known_[i] && texts_[i] == value)
        return;
    query.bindValue(name(at), QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    texts_[i] = value;
    known_[i] = 1;
}

std::int64_t ArchiveWriter::frame_id_of(const Reception& reception, const Tlm_Record& record, bool& is_new)
{
    const QByteArray frame = bytes_of(reception.frame);
    const auto look_up = [&]() -> std::optional<std::int64_t> {
        select_binds_.value(select_frame_, 0, static_cast<qlonglong>(record.Values[frame_order_index()]));
        select_binds_.value(select_frame_, 1, frame);
        if (!select_frame_.exec()) {
            if (retryable(select_frame_.lastError()))
                throw RetryableFailure{};
            archive_.fail("cannot look a frame up", select_frame_);
        }
        std::optional<std::int64_t> id;
        if (select_frame_.next())
            id = select_frame_.value(0).toLongLong();
        select_frame_.finish();
        return id;
    };
    is_new = false;
    if (last_frame_known_) {
        if (const auto id = look_up())
            return *id;
    }

    int at = 0;
    frame_binds_.value(insert_frame_, at++, frame);
    frame_binds_.integer(insert_frame_, at++, reception.received_at_ms);
    frame_binds_.text(insert_frame_, at++, reception.station);
    for (int k = 0; k < kParameterCount; ++k, ++at) {
        const Parameter& parameter = Parameter_Table[static_cast<std::size_t>(k)];
        if (parameter.raw_member)
            frame_binds_.text(insert_frame_, at, record.*(parameter.raw_member), true);
        else
            frame_binds_.integer(insert_frame_, at, static_cast<std::int64_t>(record.Values[static_cast<std::size_t>(k)]));
    }
    frame_binds_.blob(insert_frame_, at, record.Text_Field);
    if (!insert_frame_.exec()) {
        if (retryable(insert_frame_.lastError()))
            throw RetryableFailure{};
        archive_.fail("cannot store a frame", insert_frame_);
    }
    const bool returning = archive_.dialect().returning_id;
    const bool inserted = returning ? insert_frame_.next() : insert_frame_.numRowsAffected() > 0;
    const std::int64_t inserted_id =
        !inserted ? 0 : (returning ? insert_frame_.value(0) : insert_frame_.lastInsertId()).toLongLong();
    insert_frame_.finish();
    if (inserted) {
        is_new = true;
        last_frame_known_ = false;
        return inserted_id;
    }
    last_frame_known_ = true;
    if (const auto id = look_up())
        return *id;
    archive_.fail("a frame vanished while it was stored", QStringLiteral("no row"));
}

ArchiveWriter::Counts ArchiveWriter::store_queue()
{
    QSqlDatabase& db = archive_.database();
    archive_.begin_write("cannot begin storing frames");
    Counts counts;
    buckets_.clear();
    try {
        for (std::size_t i = 0; i < queued_; ++i) {
            const Reception& reception = queue_[i].reception;
            bool frame_is_new = false;
            const std::int64_t frame_id = frame_id_of(reception, queue_[i].record, frame_is_new);
            counts.frames += frame_is_new ? 1 : 0;
            if (frame_is_new)
                buckets_.add(frame_id, reception.received_at_ms, queue_[i].record);

            reception_binds_.integer(insert_reception_, 0, frame_id);
            reception_binds_.integer(insert_reception_, 1, reception.received_at_ms);
            reception_binds_.text(insert_reception_, 2, reception.station);
            reception_binds_.text(insert_reception_, 3, reception.source);
            reception_binds_.value(insert_reception_, 4, optional_real(reception.rssi));
            reception_binds_.value(insert_reception_, 5, optional_real(reception.snr));
            reception_binds_.value(insert_reception_, 6, optional_real(reception.frequency_error));
            reception_binds_.text(insert_reception_, 7, reception.time_label, true);
            if (!insert_reception_.exec()) {
                if (retryable(insert_reception_.lastError()))
                    throw RetryableFailure{};
                archive_.fail("cannot store a reception", insert_reception_);
            }
            const bool reception_is_new = insert_reception_.numRowsAffected() > 0;
            insert_reception_.finish();
            counts.receptions += reception_is_new ? 1 : 0;
            if (!reception_is_new || frame_is_new)
                continue;

            buckets_.first_may_move(frame_id, reception.received_at_ms);
            update_binds_.value(update_first_, 0, static_cast<qlonglong>(reception.received_at_ms));
            update_binds_.value(update_first_, 1, from_utf8(reception.station));
            update_binds_.value(update_first_, 2, static_cast<qlonglong>(frame_id));
            update_binds_.value(update_first_, 3, static_cast<qlonglong>(reception.received_at_ms));
            if (!update_first_.exec()) {
                if (retryable(update_first_.lastError()))
                    throw RetryableFailure{};
                archive_.fail("cannot store a frame's first reception", update_first_);
            }
            update_first_.finish();
        }
        buckets_.store();
        QSqlQuery commit(db);
        if (!commit.exec(QStringLiteral("COMMIT"))) {
            if (retryable(commit.lastError()))
                throw RetryableFailure{};
            archive_.fail("cannot commit", commit);
        }
    } catch (...) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
    return counts;
}

} // namespace tavik::archive
