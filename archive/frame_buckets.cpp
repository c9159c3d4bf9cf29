#include "frame_buckets.h"

#include "column_names.h"
#include "plot_values.h"
#include "retryable.h"

#include <QVariant>

#include <cmath>
#include <limits>

namespace tavik::archive {

namespace {

const char* const kPoints[] = {"min", "max", "first", "last"};

std::string bucket_columns()
{
    std::string columns = "parameter, bucket_start, frames";
    for (const char* p : kPoints)
        columns += std::string(", ") + p + "_value, " + p + "_at, " + p + "_frame";
    return columns;
}

constexpr int kRowValues = 15;

// Values are bound by name: bound by number, Qt spells a name out for every value, and an
// hour's merge binds hundreds of them.
// Made once for the largest statement (every plottable parameter of an hour), shared by
// the writers of every thread.
const QString& placeholder(int at)
{
    static const std::vector<QString> names = [] {
        std::vector<QString> made;
        for (std::size_t i = 0; i < plottable_parameters().size() * kRowValues; ++i)
            made.push_back(QStringLiteral(":v") + QString::number(i));
        return made;
    }();
    return names.at(static_cast<std::size_t>(at));
}

std::string insert_bucket(const std::string& on_conflict, std::size_t rows = 1)
{
    std::string values;
    int at = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        values += i == 0 ? "(" : ", (";
        for (int k = 0; k < kRowValues; ++k)
            values += (k == 0 ? "" : ", ") + placeholder(at++).toStdString();
        values += ")";
    }
    return "INSERT INTO frame_buckets (" + bucket_columns() + ") VALUES " + values
           + " ON CONFLICT (parameter, bucket_start) DO UPDATE SET " + on_conflict;
}

// Merged in the statement itself, from the row as it is when the statement gets it: two
// writers of the same hour on PostgreSQL then wait for each other instead of one losing
// the other's frames.
std::string merge_sql(std::size_t rows)
{
    const auto pick = [](const std::string& point, const std::string& wins) {
        std::string set;
        for (const char* field : {"_value", "_at", "_frame"}) {
            const std::string c = point + field;
            set += ", " + c + " = CASE WHEN " + wins + " THEN excluded." + c + " ELSE frame_buckets." + c + " END";
        }
        return set;
    };
    const auto key = [](const std::string& table, const std::string& point, bool with_value) {
        std::string k = "(";
        if (with_value)
            k += table + "." + point + "_value, ";
        return k + table + "." + point + "_at, " + table + "." + point + "_frame)";
    };
    std::string set = "frames = frame_buckets.frames + excluded.frames";
    set += pick("min", key("excluded", "min", true) + " < " + key("frame_buckets", "min", true));
    set += pick("max", "excluded.max_value > frame_buckets.max_value OR (excluded.max_value = frame_buckets.max_value AND "
                           + key("excluded", "max", false) + " < " + key("frame_buckets", "max", false) + ")");
    set += pick("first", key("excluded", "first", false) + " < " + key("frame_buckets", "first", false));
    set += pick("last", key("excluded", "last", false) + " > " + key("frame_buckets", "last", false));
    return insert_bucket(set, rows);
}

std::string replace_sql()
{
    std::string set = "frames = excluded.frames";
    for (const char* p : kPoints)
        for (const char* field : {"_value", "_at", "_frame"})
            set += std::string(", ") + p + field + " = excluded." + p + field;
    return insert_bucket(set);
}

std::string value_columns()
{
    std::string columns;
    for (int k : plottable_parameters())
        columns += ", " + parameter_columns()[static_cast<std::size_t>(k)];
    return columns;
}

// A frame's row from `frames`: its plottable values from column `at` on, into summaries.
void add_row(std::vector<BucketSummary>& summaries, const QSqlQuery& row, int at, std::int64_t first_at,
    std::int64_t frame_id)
{
    const std::vector<int>& parameters = plottable_parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = Parameter_Table[static_cast<std::size_t>(parameters[i])];
        const QVariant v = row.value(at + static_cast<int>(i));
        const double value = p.raw_member ? value_from_raw_text(v.toString().toStdString(), p.reader) : v.toDouble();
        if (!std::isnan(value))
            summaries[i].add({value, first_at, frame_id});
    }
}

// One row of bucket_columns(), from at on.
void bind_row(QSqlQuery& query, int& at, const QString& parameter, std::int64_t bucket, const BucketSummary& s)
{
    query.bindValue(placeholder(at++), parameter);
    query.bindValue(placeholder(at++), static_cast<qlonglong>(bucket));
    query.bindValue(placeholder(at++), static_cast<qlonglong>(s.frames));
    for (const BucketPoint* p : {&s.min, &s.max, &s.first, &s.last}) {
        query.bindValue(placeholder(at++), p->value);
        query.bindValue(placeholder(at++), static_cast<qlonglong>(p->at));
        query.bindValue(placeholder(at++), static_cast<qlonglong>(p->frame));
    }
}

} // namespace

std::vector<std::string> frame_bucket_statements(const Dialect& d)
{
    std::string table = "CREATE TABLE frame_buckets (parameter TEXT NOT NULL, bucket_start " + d.integer
                        + " NOT NULL, frames " + d.integer + " NOT NULL";
    for (const char* p : kPoints)
        table += std::string(", ") + p + "_value " + d.real + " NOT NULL, " + p + "_at " + d.integer + " NOT NULL, " + p
                 + "_frame " + d.integer + " NOT NULL";
    // Hour first: a transaction's rows then sit in a page or two at the end of the table
    // instead of one page per parameter (a fifth more ingest time in SQLite, measured);
    // a plot of a year steps over the other parameters' rows of each hour instead.
    table += ", PRIMARY KEY (bucket_start, parameter))" + std::string(d.engine == Engine::Sqlite ? " WITHOUT ROWID" : "");
    return {table};
}

FrameBuckets::FrameBuckets(Archive& archive)
    : archive_(archive), remove_(archive.database()), replace_(archive.database()),
      read_frame_(archive.database()), read_bucket_(archive.database()), lock_bucket_(archive.database())
{
    const bool postgres = archive.engine() == Engine::Postgres;
    for (int k : plottable_parameters())
        parameter_names_.push_back(QString::fromStdString(parameter_columns()[static_cast<std::size_t>(k)]));
    prepare(replace_, replace_sql());
    prepare(remove_, "DELETE FROM frame_buckets WHERE parameter = ? AND bucket_start = ?");
    // Locked on PostgreSQL: another writer moving the same frame waits until this one commits.
    prepare(read_frame_, "SELECT first_received_at" + value_columns() + " FROM frames WHERE id = ?"
                             + (postgres ? " FOR UPDATE" : ""));
    prepare(read_bucket_, "SELECT first_received_at, id" + value_columns()
                              + " FROM frames WHERE first_received_at >= ? AND first_received_at < ?"
                                " ORDER BY first_received_at, id");
    // Rows of an hour read again are locked first, so that another writer's merge into them
    // either comes before the frames are read (and is seen) or waits and lands after.
    prepare(lock_bucket_, postgres ? "SELECT parameter FROM frame_buckets WHERE bucket_start = ?"
                                     " ORDER BY parameter FOR UPDATE"
                                   : "SELECT ?"); // SQLite: the writer holds the whole archive
}

void FrameBuckets::prepare(QSqlQuery& query, const std::string& sql)
{
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromStdString(sql)))
        archive_.fail("cannot prepare the hourly summary", query);
}

void FrameBuckets::exec(QSqlQuery& query, const char* what)
{
    if (query.exec())
        return;
    if (retryable(query.lastError()))
        throw RetryableFailure{};
    archive_.fail(what, query);
}

void FrameBuckets::clear()
{
    last_ = nullptr;
    pending_.clear();
    moved_out_.clear();
}

void FrameBuckets::add(std::int64_t frame_id, std::int64_t first_at, const Tlm_Record& record)
{
    static const std::vector<int>& parameters = plottable_parameters();
    const std::int64_t bucket = bucket_of(first_at);
    if (!last_ || last_bucket_ != bucket) {
        last_ = &pending_[bucket];
        last_->resize(parameters.size());
        last_bucket_ = bucket;
    }
    BucketSummary* summary = last_->data();
    for (int k : parameters) {
        const double value = plotted_value(record, k);
        if (!std::isnan(value))
            summary->add({value, first_at, frame_id});
        ++summary;
    }
}

void FrameBuckets::first_may_move(std::int64_t frame_id, std::int64_t first_at)
{
    read_frame_.bindValue(0, static_cast<qlonglong>(frame_id));
    exec(read_frame_, "cannot read a frame for the hourly summary");
    if (!read_frame_.next()) {
        read_frame_.finish();
        return;
    }
    const std::int64_t was = read_frame_.value(0).toLongLong();
    if (was > first_at) {
        moved_out_.insert(bucket_of(was));
        Summaries& summaries = pending_[bucket_of(first_at)];
        summaries.resize(plottable_parameters().size());
        add_row(summaries, read_frame_, 1, first_at, frame_id);
    }
    read_frame_.finish();
}

void FrameBuckets::store()
{
    // In the order of the primary key, so that concurrent writers lock rows in one order.
    for (const auto& [bucket, summaries] : pending_)
        if (!moved_out_.count(bucket)) // read again whole below
            merge(bucket, summaries);
    for (std::int64_t bucket : moved_out_)
        recompute(bucket);
    clear();
}

void FrameBuckets::merge(std::int64_t bucket, const Summaries& summaries)
{
    // One statement for the hour's parameters: a statement's round trip costs more than
    // its rows.
    std::size_t rows = 0;
    for (const BucketSummary& s : summaries)
        rows += s.frames > 0 ? 1 : 0;
    if (rows == 0)
        return;
    auto it = merges_.find(rows);
    if (it == merges_.end()) {
        it = merges_.emplace(rows, QSqlQuery(archive_.database())).first;
        prepare(it->second, merge_sql(rows));
    }
    QSqlQuery& merge = it->second;
    int at = 0;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const BucketSummary& s = summaries[i];
        if (s.frames == 0)
            continue;
        bind_row(merge, at, parameter_names_[i], bucket, s);
    }
    exec(merge, "cannot store the hourly summary");
    merge.finish();
}

void FrameBuckets::recompute(std::int64_t bucket)
{
    lock_bucket_.bindValue(0, static_cast<qlonglong>(bucket));
    exec(lock_bucket_, "cannot lock the hourly summary");
    lock_bucket_.finish();

    Summaries summaries(plottable_parameters().size());
    read_bucket_.bindValue(0, static_cast<qlonglong>(bucket));
    read_bucket_.bindValue(1, static_cast<qlonglong>(bucket + kBucketMs));
    exec(read_bucket_, "cannot read the frames of an hour");
    while (read_bucket_.next())
        add_row(summaries, read_bucket_, 2, read_bucket_.value(0).toLongLong(), read_bucket_.value(1).toLongLong());
    read_bucket_.finish();

    for (std::size_t i = 0; i < summaries.size(); ++i) {
        const BucketSummary& s = summaries[i];
        const QString& parameter = parameter_names_[i];
        if (s.frames == 0) {
            remove_.bindValue(0, parameter);
            remove_.bindValue(1, static_cast<qlonglong>(bucket));
            exec(remove_, "cannot store the hourly summary");
            remove_.finish();
            continue;
        }
        int at = 0;
        bind_row(replace_, at, parameter, bucket, s);
        exec(replace_, "cannot store the hourly summary");
        replace_.finish();
    }
}

void FrameBuckets::fill(Archive& archive)
{
    try {
        fill_all(archive);
    } catch (const RetryableFailure&) {
        throw ArchiveError("archive " + archive.shown_name() + ": cannot fill the hourly summary: another writer ended the upgrade");
    }
}

void FrameBuckets::fill_all(Archive& archive)
{
    FrameBuckets buckets(archive);
    // Hour by hour, each read whole before it is written (a connection runs one statement
    // at a time), skipping ahead over hours without frames.
    QSqlQuery next(archive.database());
    next.setForwardOnly(true);
    if (!next.prepare(QStringLiteral("SELECT MIN(first_received_at) FROM frames WHERE first_received_at >= ?")))
        archive.fail("cannot prepare to fill the hourly summary", next);
    const std::size_t count = plottable_parameters().size();
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        next.bindValue(0, static_cast<qlonglong>(from));
        if (!next.exec())
            archive.fail("cannot read the frames for the hourly summary", next);
        const bool more = next.next() && !next.value(0).isNull();
        const std::int64_t bucket = more ? bucket_of(next.value(0).toLongLong()) : 0;
        next.finish();
        if (!more)
            return;
        Summaries summaries(count);
        QSqlQuery& read = buckets.read_bucket_;
        read.bindValue(0, static_cast<qlonglong>(bucket));
        read.bindValue(1, static_cast<qlonglong>(bucket + kBucketMs));
        if (!read.exec())
            archive.fail("cannot read the frames for the hourly summary", read);
        while (read.next())
            add_row(summaries, read, 2, read.value(0).toLongLong(), read.value(1).toLongLong());
        read.finish();
        buckets.merge(bucket, summaries);
        from = bucket + kBucketMs;
    }
}

} // namespace tavik::archive
