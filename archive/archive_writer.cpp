#include "archive_writer.h"

#include "column_names.h"
#include "retryable.h"

#include <QSqlError>

#include <limits>
#include <thread>

namespace tavik::archive {

namespace {

constexpr int kAttempts = 5;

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

constexpr int kFrameValues = kParameterCount + 4;
constexpr int kReceptionValues = 8;

// count rows as statements of at most `most` rows: full ones, then the rest in powers of
// two, so that a handful of statement sizes serves every queue.
std::vector<std::size_t> chunk_sizes(std::size_t count, std::size_t most)
{
    std::vector<std::size_t> sizes;
    for (; count >= most; count -= most)
        sizes.push_back(most);
    for (std::size_t size = most; count > 0; size /= 2)
        if (count >= size) {
            sizes.push_back(size);
            count -= size;
        }
    return sizes;
}

std::string_view bytes_view(const FrameBuffer& frame)
{
    return std::string_view(reinterpret_cast<const char*>(frame.data()), kFrameLength);
}

} // namespace

ArchiveWriter::ArchiveWriter(Archive& archive)
    : archive_(archive),
      rows_per_statement_(archive.dialect().returning_id ? std::max<std::size_t>(1, archive.dialect().rows_per_statement) : 1),
      update_first_(WriteStatement::make(archive, 'u', 4)), buckets_(archive)
{
    // The frame keeps its earliest reception's time and station, so that the telemetry
    // view and exports find a frame's first reception through one index.
    const WriteStatement& u = *update_first_;
    update_first_->prepare("UPDATE frames SET first_received_at = " + u.placeholder(0) + ", first_station = "
                           + u.placeholder(1) + " WHERE id = " + u.placeholder(2) + " AND first_received_at > "
                           + u.placeholder(3));
}

WriteStatement& ArchiveWriter::statement(Statements& made, std::size_t rows, char prefix, int per_row,
                                         const std::function<std::string(const WriteStatement&)>& sql)
{
    std::unique_ptr<WriteStatement>& statement = made[rows];
    if (!statement) {
        auto made_now = WriteStatement::make(archive_, prefix, static_cast<int>(rows) * per_row);
        made_now->prepare(sql(*made_now));
        statement = std::move(made_now);
    }
    return *statement;
}

void ArchiveWriter::exec(WriteStatement& statement, const char* what)
{
    if (statement.exec())
        return;
    const QSqlError error = statement.error();
    if (retryable(error))
        throw RetryableFailure{};
    archive_.fail(what, error);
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
                                       + ": cannot store frames: other writers kept ending this one's transaction",
                                   true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        }
    }
}

void ArchiveWriter::group_frames()
{
    frames_.clear();
    frame_of_.resize(queued_);
    by_bytes_.clear();
    for (std::size_t i = 0; i < queued_; ++i) {
        const Reception& reception = queue_[i].reception;
        const auto [it, added] = by_bytes_.emplace(bytes_view(reception.frame), frames_.size());
        if (added)
            frames_.push_back({i});
        QueuedFrame& frame = frames_[it->second];
        // Stored new, a frame gets its earliest reception as its first.
        if (reception.received_at_ms < queue_[frame.earliest].reception.received_at_ms)
            frame.earliest = i;
        frame_of_[i] = it->second;
    }
}

ArchiveWriter::QueuedFrame* ArchiveWriter::frame_of_bytes(std::string_view bytes)
{
    const auto it = by_bytes_.find(bytes);
    return it == by_bytes_.end() ? nullptr : &frames_[it->second];
}

void ArchiveWriter::look_up(const std::vector<std::size_t>& which)
{
    std::size_t done = 0;
    for (const std::size_t rows : chunk_sizes(which.size(), rows_per_statement_)) {
        WriteStatement& select = statement(select_frames_, rows, 's', 2, [&](const WriteStatement& s) {
            std::string where;
            for (std::size_t r = 0; r < rows; ++r)
                where += (r == 0 ? "(" : " OR (") + frame_order_column() + " = " + s.placeholder(2 * static_cast<int>(r))
                         + " AND frame = " + s.placeholder(2 * static_cast<int>(r) + 1) + ")";
            // One frame asked for: its id alone, which SQLite reads from the unique index
            // without the row (a re-ingest's main cost otherwise).
            return (rows == 1 ? "SELECT id" : "SELECT id, first_received_at, frame") + std::string(" FROM frames WHERE ")
                   + where;
        });
        for (std::size_t r = 0; r < rows; ++r) {
            const Queued& entry = queue_[frames_[which[done + r]].earliest];
            const int at = 2 * static_cast<int>(r);
            select.integer(at, static_cast<std::int64_t>(entry.record.Values[frame_order_index()]));
            select.blob(at + 1, bytes_view(entry.reception.frame));
        }
        exec(select, "cannot look a frame up");
        while (select.next()) {
            // One row asked for: no need to tell by the bytes which it is.
            QueuedFrame* frame = rows == 1 ? &frames_[which[done]] : frame_of_bytes(select.bytes_at(2));
            if (!frame)
                continue;
            frame->id = select.integer_at(0);
            // Unknown for one: then every new reception of it may be its earliest.
            frame->first_at = rows == 1 ? std::numeric_limits<std::int64_t>::max() : select.integer_at(1);
        }
        select.finish();
        done += rows;
    }
}

void ArchiveWriter::insert_frames(const std::vector<std::size_t>& which)
{
    const bool returning = archive_.dialect().returning_id;
    std::size_t done = 0;
    for (const std::size_t rows : chunk_sizes(which.size(), rows_per_statement_)) {
        WriteStatement& insert = statement(insert_frames_, rows, 'f', kFrameValues, [&](const WriteStatement& s) {
            std::string columns = "frame, first_received_at, first_station";
            for (const std::string& column : parameter_columns())
                columns += ", " + column;
            columns += ", text_field";
            return "INSERT INTO frames (" + columns + ") VALUES " + s.rows(kFrameValues) + " ON CONFLICT DO NOTHING"
                   + (returning ? " RETURNING id, frame" : "");
        });
        for (std::size_t r = 0; r < rows; ++r) {
            const Queued& entry = queue_[frames_[which[done + r]].earliest];
            const Reception& reception = entry.reception;
            int at = static_cast<int>(r) * kFrameValues;
            insert.blob(at++, bytes_view(reception.frame));
            insert.integer(at++, reception.received_at_ms);
            insert.text(at++, reception.station);
            for (int k = 0; k < kParameterCount; ++k, ++at) {
                const Parameter& parameter = Parameter_Table[static_cast<std::size_t>(k)];
                if (parameter.raw_member)
                    insert.text(at, entry.record.*(parameter.raw_member), true);
                else
                    insert.integer(at, static_cast<std::int64_t>(entry.record.Values[static_cast<std::size_t>(k)]));
            }
            insert.blob(at, entry.record.Text_Field);
        }
        exec(insert, "cannot store a frame");
        const auto stored = [&](QueuedFrame* frame, std::int64_t id) {
            if (!frame)
                return;
            frame->id = id;
            frame->first_at = queue_[frame->earliest].reception.received_at_ms;
            frame->is_new = true;
        };
        if (returning) {
            while (insert.next())
                stored(rows == 1 ? &frames_[which[done]] : frame_of_bytes(insert.bytes_at(1)), insert.integer_at(0));
        } else if (insert.rows_affected() > 0) { // one row
            stored(&frames_[which[done]], insert.last_insert_id());
        }
        insert.finish();
        done += rows;
    }
}

std::uint64_t ArchiveWriter::insert_receptions()
{
    std::uint64_t added = 0;
    reception_is_new_.assign(queued_, 0);
    std::size_t done = 0;
    for (const std::size_t rows : chunk_sizes(queued_, rows_per_statement_)) {
        WriteStatement& insert = statement(insert_receptions_, rows, 'r', kReceptionValues, [](const WriteStatement& s) {
            return "INSERT INTO receptions (frame_id, received_at, station, source, rssi, snr, frequency_error,"
                   " time_label) VALUES " + s.rows(kReceptionValues) + " ON CONFLICT DO NOTHING";
        });
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t i = done + r;
            const Reception& reception = queue_[i].reception;
            int at = static_cast<int>(r) * kReceptionValues;
            insert.integer(at++, frames_[frame_of_[i]].id);
            insert.integer(at++, reception.received_at_ms);
            insert.text(at++, reception.station);
            insert.text(at++, reception.source);
            insert.real(at++, reception.rssi);
            insert.real(at++, reception.snr);
            insert.real(at++, reception.frequency_error);
            insert.text(at++, reception.time_label, true);
        }
        exec(insert, "cannot store a reception");
        const int stored = std::max(0, insert.rows_affected());
        added += static_cast<std::uint64_t>(stored);
        // Which receptions were new is known for one row; of more, any may be.
        for (std::size_t r = 0; r < rows; ++r)
            reception_is_new_[done + r] = rows > 1 || stored > 0;
        insert.finish();
        done += rows;
    }
    return added;
}

// A frame held already that a new reception of the queue heard earlier than any before:
// it moves to that reception. A reception as early as the frame's first is stored
// already or ties with it; either way the first stays.
void ArchiveWriter::move_first_receptions()
{
    for (std::size_t i = 0; i < queued_; ++i) {
        const Reception& reception = queue_[i].reception;
        QueuedFrame& frame = frames_[frame_of_[i]];
        if (frame.is_new || !reception_is_new_[i] || reception.received_at_ms >= frame.first_at)
            continue;
        buckets_.first_may_move(frame.id, reception.received_at_ms);
        update_first_->integer(0, reception.received_at_ms);
        update_first_->text(1, reception.station);
        update_first_->integer(2, frame.id);
        update_first_->integer(3, reception.received_at_ms);
        exec(*update_first_, "cannot store a frame's first reception");
        update_first_->finish();
        frame.first_at = reception.received_at_ms;
    }
}

ArchiveWriter::Counts ArchiveWriter::store_queue()
{
    QSqlDatabase& db = archive_.database();
    archive_.begin_write("cannot begin storing frames");
    Counts counts;
    buckets_.clear();
    try {
        group_frames();
        std::vector<std::size_t> missing(frames_.size());
        for (std::size_t f = 0; f < frames_.size(); ++f)
            missing[f] = f;
        const auto still_missing = [&] {
            missing.erase(std::remove_if(missing.begin(), missing.end(), [&](std::size_t f) { return frames_[f].id != 0; }),
                          missing.end());
        };
        if (last_frame_known_) {
            look_up(missing);
            still_missing();
        }
        insert_frames(missing);
        still_missing();
        // Stored meanwhile by another writer, or known when they were not looked up first.
        look_up(missing);
        still_missing();
        if (!missing.empty())
            archive_.fail("a frame vanished while it was stored", QStringLiteral("no row"));

        std::size_t known = 0;
        for (const QueuedFrame& frame : frames_) {
            if (!frame.is_new) {
                ++known;
                continue;
            }
            ++counts.frames;
            const Queued& entry = queue_[frame.earliest];
            buckets_.add(frame.id, entry.reception.received_at_ms, entry.record);
        }
        last_frame_known_ = 2 * known > frames_.size();
        counts.receptions = insert_receptions();
        move_first_receptions();
        buckets_.store();
        QSqlQuery commit(db);
        if (!commit.exec(QStringLiteral("COMMIT"))) {
            if (retryable(commit.lastError()))
                throw RetryableFailure{};
            archive_.fail("cannot commit", commit);
        }
    } catch (...) {
        // A connection that broke has nothing left to roll back, and Qt warns of each
        // statement sent to it.
        if (db.isOpen())
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
    return counts;
}

} // namespace tavik::archive
