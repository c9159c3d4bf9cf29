#include "sql_series_source.h"

#include "time_axis.h"

#include "frame_buckets.h"
#include "postgres_handle.h"
#include "sqlite_side_files.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace tavik::history {

namespace {

constexpr QLatin1String kOpenUri("QSQLITE_OPEN_URI");

[[noreturn]] void fail(const QSqlQuery& query, const char* what)
{
    // A connection that broke (a server gone away) leaves later queries without an error
    // of their own: the driver's last one, or the state itself, is the reason.
    QString why = query.lastError().text().trimmed();
    const QSqlDriver* driver = query.driver();
    if (why.isEmpty() && driver)
        why = driver->lastError().text().trimmed();
    if (why.isEmpty() && driver && !driver->isOpen())
        why = QStringLiteral("the connection to the archive is closed");
    if (why.isEmpty())
        why = QStringLiteral("no reason given by the database");
    throw SourceError(std::string("archive: ") + what + ": " + why.toStdString());
}

QSqlQuery run(QSqlDatabase& db, const QString& sql, const QVariantList& values, const char* what)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        fail(query, what);
    for (const QVariant& v : values)
        query.addBindValue(v);
    if (!query.exec())
        fail(query, what);
    return query;
}

std::string lost_text(const QSqlError& error)
{
    return "archive: the connection to the server is lost (" + error_line(error).toStdString() + ")";
}

QVariant ms_value(std::int64_t t_ms)
{
    return QVariant::fromValue<qlonglong>(t_ms);
}

QString column(const PlotParameter& p)
{
    // Names come from Parameter_Table through column_name: letters, digits and _
    // only, so quoting them is enough.
    return QLatin1Char('"') + QString::fromStdString(p.column) + QLatin1Char('"');
}

double value_of(const QVariant& v, const PlotParameter& p)
{
    if (v.isNull())
        return std::numeric_limits<double>::quiet_NaN();
    if (p.raw)
        return value_from_raw_text(v.toString().toStdString(), p.reader);
    return v.toDouble();
}

} // namespace

QString error_line(const QSqlError& error)
{
    // The server's first line says it all ("... failed: Connection refused"); the hints
    // after it would push it off the status line.
    QString why = error.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (why.isEmpty())
        why = error.text().simplified();
    // libpq names the server again before its reason, which the line names already and
    // which would push the reason out of sight.
    static const QRegularExpression server(QStringLiteral("^connection to server (at|on socket) .*? failed: "));
    why.remove(server);
    return why;
}

bool open_for_reading(QSqlDatabase& db)
{
    const QString options = db.connectOptions();
    if (db.driverName() == QLatin1String("QSQLITE") && options.contains(QLatin1String("QSQLITE_OPEN_READONLY"))
        && !options.contains(kOpenUri)) {
        if (const auto uri = archive::sqlite_snapshot_uri(QFile::encodeName(db.databaseName()).toStdString())) {
            db.setDatabaseName(QString::fromStdString(*uri));
            db.setConnectOptions(options + QLatin1Char(';') + kOpenUri);
        }
    }
    return db.open();
}

void close_for_reading(QSqlDatabase& db)
{
    const QString name = db.connectionName();
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE") && !db.connectOptions().contains(kOpenUri);
    const QByteArray path = QFile::encodeName(db.databaseName());
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    if (sqlite)
        archive::remove_own_side_files(path.toStdString());
}

SqlSeriesSource::SqlSeriesSource(QSqlDatabase db, bool owns_connection)
    : db_(std::move(db)), owns_(owns_connection), postgres_(db_.driverName() == QLatin1String("QPSQL")),
      reopened_(!postgres_
                && (db_.connectOptions().contains(kOpenUri)
                    || archive::only_reads_sqlite_file(QFile::encodeName(db_.databaseName()).toStdString())))
{
}

SqlSeriesSource::~SqlSeriesSource()
{
    if (interrupter_)
        interrupter_->detach();
    if (!owns_)
        return;
    close();
    close_for_reading(db_);
}

SeriesSource::Opener SqlSeriesSource::copier()
{
    // Only the connection's name goes to the other thread: cloneDatabase by name may be
    // called from any thread, and the copy belongs to the thread that made it.
    return [original = db_.connectionName()]() -> std::unique_ptr<SeriesSource> {
        static std::atomic<int> copies{0};
        const QString name = QStringLiteral("%1-copy-%2").arg(original).arg(++copies);
        QSqlDatabase copy = QSqlDatabase::cloneDatabase(original, name);
        if (!open_for_reading(copy)) {
            const bool server = copy.driverName() == QLatin1String("QPSQL");
            const QSqlError error = copy.lastError();
            close_for_reading(copy);
            // A server out of reach is told as the source's own connection tells it.
            if (server)
                throw ConnectionLost(lost_text(error));
            throw SourceError("archive: cannot open a second connection: " + error.text().toStdString());
        }
        return std::make_unique<SqlSeriesSource>(copy, true);
    };
}

void SqlSeriesSource::interruptible_by(std::shared_ptr<archive::ConnectionInterrupter> interrupter)
{
    // A file's waits end with the busy timeout: nothing to cut off.
    if (!postgres_)
        return;
    if (interrupter_)
        interrupter_->detach();
    interrupter_ = std::move(interrupter);
    attach();
}

void SqlSeriesSource::attach()
{
    if (interrupter_ && db_.isOpen())
        interrupter_->attach(archive::postgres_socket(db_));
}

void SqlSeriesSource::close()
{
    if (interrupter_)
        interrupter_->detach();
    db_.close();
}

std::optional<TimeRange> SqlSeriesSource::span()
{
    return attempt([&]() -> std::optional<TimeRange> {
        QSqlQuery q = run(db_,
            // Two subqueries: each is one step of the index, where MIN and MAX side by side
            // would make SQLite read every frame.
            QStringLiteral("SELECT (SELECT MIN(first_received_at) FROM frames), (SELECT MAX(first_received_at) FROM frames)"),
            {}, "reading the first and last reception");
        if (!q.next() || q.value(0).isNull())
            return std::nullopt;
        return TimeRange{q.value(0).toLongLong(), q.value(1).toLongLong()};
    });
}

std::int64_t SqlSeriesSource::reception_mark()
{
    return attempt([&]() -> std::int64_t {
        // Receptions are never deleted, so ids only grow.
        QSqlQuery q = run(db_, QStringLiteral("SELECT MAX(id) FROM receptions"), {}, "reading the newest reception");
        return q.next() ? q.value(0).toLongLong() : 0;
    });
}

std::optional<std::int64_t> SqlSeriesSource::earliest_change_since(std::int64_t mark)
{
    return attempt([&]() -> std::optional<std::int64_t> {
        // A reception that is now its frame's first, from the station the frame names,
        // made the frame or moved it; one heard later than the first changed nothing drawn.
        // The receptions beyond the mark are few: a step of the primary key finds them.
        QSqlQuery q = run(db_,
            QStringLiteral("SELECT MIN(f.first_received_at) FROM receptions r JOIN frames f ON f.id = r.frame_id "
                           "WHERE r.id > ? AND r.received_at = f.first_received_at AND r.station = f.first_station"),
            {QVariant::fromValue<qlonglong>(mark)}, "reading what was stored lately");
        if (!q.next() || q.value(0).isNull())
            return std::nullopt;
        return q.value(0).toLongLong();
    });
}

std::optional<std::int64_t> SqlSeriesSource::last_pass_start()
{
    return attempt([&]() -> std::optional<std::int64_t> {
        // Over first receptions, as the plot draws frames: a frame heard again later is no new
        // point, and a pass of such receptions alone would lie beyond everything drawn.
        // A pass is a few hundred frames: the newest thousand nearly always hold it.
        for (int limit = 1000;; limit *= 8) {
            QSqlQuery q = run(db_,
                QStringLiteral("SELECT first_received_at FROM frames ORDER BY first_received_at DESC LIMIT ?"),
                {limit}, "reading the last pass");
            std::vector<std::int64_t> times;
            while (q.next())
                times.push_back(q.value(0).toLongLong());
            const auto start = history::last_pass_start(times);
            const bool gap_seen = start && times.back() < *start;
            if (gap_seen || static_cast<int>(times.size()) < limit)
                return start;
        }
    });
}

void SqlSeriesSource::scan(const PlotParameter& parameter, TimeRange range,
    const std::function<bool(const Sample&)>& take)
{
    const QString col = column(parameter);
    // The order of the first_received_at index, without a sort: a tie-break on id would
    // cost a sort of every row and only orders frames received in the same millisecond.
    QSqlQuery q = run(db_,
        QStringLiteral("SELECT first_received_at, %1, id FROM frames WHERE first_received_at >= ? AND first_received_at <= ? "
                       "ORDER BY first_received_at")
            .arg(col),
        {ms_value(range.t0), ms_value(range.t1)}, "reading a parameter over a time range");
    Sample s;
    while (q.next()) {
        s.t_ms = q.value(0).toLongLong();
        s.value = value_of(q.value(1), parameter);
        s.frame_id = q.value(2).toLongLong();
        if (std::isnan(s.value))
            continue;
        if (!take(s))
            return;
    }
    if (q.lastError().isValid())
        fail(q, "reading a parameter over a time range");
}

bool SqlSeriesSource::has_summary()
{
    if (!has_summary_) {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        // Archives of version 1, opened here read-only, have no summary yet. A connection
        // that broke is no answer.
        const bool read = q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'"));
        if (!read && postgres_ && !db_.isOpen())
            fail(q, "reading the schema version");
        has_summary_ = read && q.next() && q.value(0).toString().toInt() >= 2;
    }
    return *has_summary_;
}

std::vector<Column> SqlSeriesSource::reduced(const PlotParameter& parameter, TimeRange range, int width)
{
    return attempt([&]() -> std::vector<Column> {
        ColumnReducer reducer(range.t0, range.t1, width);
        const auto plain = [&] {
            scan(parameter, range, [&](const Sample& s) {
                reducer.add(s);
                return true;
            });
            return reducer.take();
        };
        // The hourly summary serves the hours that fall whole into one column; the frames
        // themselves the hours across a column's edge and the ends of the range. A column
        // narrower than an hour has none of the former.
        constexpr std::int64_t kHour = archive::kBucketMs;
        if (width <= 0 || range.t1 < range.t0 || (range.t1 - range.t0) / width < kHour || !has_summary())
            return plain();
        const auto whole = [&](std::int64_t b) {
            return column_of(b, range.t0, range.t1, width) == column_of(b + kHour - 1, range.t0, range.t1, width);
        };
        std::vector<TimeRange> raw;
        std::int64_t from = range.t0;
        std::int64_t first_whole = 0, last_whole = 0;
        bool any_whole = false;
        for (std::int64_t b = archive::bucket_of(range.t0 - 1) + kHour; b <= range.t1 - (kHour - 1); b += kHour) {
            if (!whole(b))
                continue;
            if (from < b)
                raw.push_back({from, b - 1});
            from = b + kHour;
            last_whole = b;
            if (!any_whole)
                first_whole = b;
            any_whole = true;
        }
        if (!any_whole)
            return plain();
        if (from <= range.t1)
            raw.push_back({from, range.t1});

        std::vector<Column> parts;
        std::vector<std::int64_t> hours_with_frames; // also those across a column's edge
        {
            QSqlQuery q = run(db_,
                QStringLiteral("SELECT bucket_start, frames, min_value, min_at, min_frame, max_value, max_at, max_frame, "
                               "first_value, first_at, first_frame, last_value, last_at, last_frame FROM frame_buckets "
                               "WHERE parameter = ? AND bucket_start >= ? AND bucket_start <= ? ORDER BY bucket_start"),
                {QString::fromStdString(parameter.column), ms_value(first_whole), ms_value(last_whole)},
                "reading the hourly summary");
            while (q.next()) {
                const std::int64_t b = q.value(0).toLongLong();
                hours_with_frames.push_back(b);
                if (!whole(b))
                    continue;
                Column c;
                c.x = column_of(b, range.t0, range.t1, width);
                c.count = q.value(1).toLongLong();
                int at = 2;
                for (Sample* point : {&c.min, &c.max, &c.first, &c.last}) {
                    point->value = q.value(at++).toDouble();
                    point->t_ms = q.value(at++).toLongLong();
                    point->frame_id = q.value(at++).toLongLong();
                }
                parts.push_back(c);
            }
        }

        // Both in time order, and no part overlaps a raw range: feed whichever comes first.
        QSqlQuery frames(db_);
        frames.setForwardOnly(true);
        if (!frames.prepare(QStringLiteral("SELECT first_received_at, %1, id FROM frames WHERE first_received_at >= ? AND "
                                           "first_received_at <= ? ORDER BY first_received_at")
                                .arg(column(parameter))))
            fail(frames, "reading a parameter over a time range");
        auto part = parts.begin();
        for (const TimeRange& r : raw) {
            for (; part != parts.end() && part->first.t_ms < r.t0; ++part)
                reducer.add_part(*part);
            // Whole hours between two summed-up ones, none of them with a frame: nothing to read.
            if (r.t0 > first_whole && r.t1 < last_whole) {
                const auto hour = std::lower_bound(hours_with_frames.begin(), hours_with_frames.end(), r.t0);
                if (hour == hours_with_frames.end() || *hour > r.t1)
                    continue;
            }
            frames.bindValue(0, ms_value(r.t0));
            frames.bindValue(1, ms_value(r.t1));
            if (!frames.exec())
                fail(frames, "reading a parameter over a time range");
            Sample s;
            while (frames.next()) {
                s.t_ms = frames.value(0).toLongLong();
                s.value = value_of(frames.value(1), parameter);
                s.frame_id = frames.value(2).toLongLong();
                if (!std::isnan(s.value))
                    reducer.add(s);
            }
            frames.finish();
        }
        for (; part != parts.end(); ++part)
            reducer.add_part(*part);
        return reducer.take();
    });
}

std::optional<std::vector<Sample>> SqlSeriesSource::samples(const PlotParameter& parameter, TimeRange range,
    std::size_t max_count)
{
    return attempt([&]() -> std::optional<std::vector<Sample>> {
        std::vector<Sample> out;
        bool too_many = false;
        scan(parameter, range, [&](const Sample& s) {
            if (out.size() == max_count) {
                too_many = true;
                return false;
            }
            out.push_back(s);
            return true;
        });
        if (too_many)
            return std::nullopt;
        return out;
    });
}

std::vector<Sample> SqlSeriesSource::points_near(const PlotParameter& parameter, std::int64_t t,
    std::int64_t half_window, int limit)
{
    return attempt([&]() -> std::vector<Sample> {
        std::vector<Sample> near;
        if (limit <= 0)
            return near;
        const QString sql = QStringLiteral("SELECT first_received_at, %1, id FROM frames WHERE first_received_at >= ? "
                                           "AND first_received_at <= ? ORDER BY first_received_at %2, id %2 LIMIT ?")
                                .arg(column(parameter));
        // Up to limit on each side, then the nearest of both.
        for (const auto& [from, to, order] : {std::tuple{t, t + half_window, QStringLiteral("ASC")},
                 std::tuple{t - half_window, t - 1, QStringLiteral("DESC")}}) {
            QSqlQuery q = run(db_, sql.arg(order), {ms_value(from), ms_value(to), limit}, "reading the points near a time");
            while (q.next()) {
                const Sample s{q.value(0).toLongLong(), value_of(q.value(1), parameter), q.value(2).toLongLong()};
                if (!std::isnan(s.value))
                    near.push_back(s);
            }
        }
        std::stable_sort(near.begin(), near.end(), [t](const Sample& a, const Sample& b) {
            return std::llabs(a.t_ms - t) < std::llabs(b.t_ms - t);
        });
        if (near.size() > static_cast<std::size_t>(limit))
            near.resize(static_cast<std::size_t>(limit));
        return near;
    });
}

std::optional<FrameInfo> SqlSeriesSource::frame(std::int64_t frame_id)
{
    return attempt([&]() -> std::optional<FrameInfo> {
        QSqlQuery q = run(db_, QStringLiteral("SELECT first_received_at, first_station, frame FROM frames WHERE id = ?"),
            {QVariant::fromValue<qlonglong>(frame_id)}, "reading a frame");
        if (!q.next())
            return std::nullopt;
        FrameInfo info;
        info.frame_id = frame_id;
        info.received_at_ms = q.value(0).toLongLong();
        info.station = q.value(1).toString().toStdString();
        const QByteArray b = q.value(2).toByteArray();
        info.bytes.assign(b.begin(), b.end());
        return info;
    });
}

void SqlSeriesSource::rows(const std::vector<const PlotParameter*>& parameters, TimeRange range,
    const std::function<void(const ExportRow&)>& row)
{
    std::size_t given = 0;
    attempt(
        [&] {
            QString columns;
            for (const PlotParameter* p : parameters)
                columns += QStringLiteral(", ") + column(*p);
            QSqlQuery q = run(db_,
                QStringLiteral("SELECT id, first_received_at, first_station%1 FROM frames WHERE first_received_at >= ? "
                               "AND first_received_at <= ? ORDER BY first_received_at, id")
                    .arg(columns),
                {ms_value(range.t0), ms_value(range.t1)}, "reading the rows of a time range");
            ExportRow r;
            while (q.next()) {
                r.frame_id = q.value(0).toLongLong();
                r.received_at_ms = q.value(1).toLongLong();
                r.station = q.value(2).toString().toStdString();
                r.values.clear();
                for (std::size_t i = 0; i < parameters.size(); ++i)
                    r.values.push_back(value_of(q.value(static_cast<int>(3 + i)), *parameters[i]));
                ++given;
                row(r);
            }
            // A connection that breaks while rows come stops them like their end would.
            if (q.lastError().isValid())
                fail(q, "reading the rows of a time range");
        },
        [&] { return given > 0; });
}

template <class Step>
auto SqlSeriesSource::attempt(Step step, const std::function<bool()>& handed_out) -> decltype(step())
{
    if (lost_)
        reconnect();
    try {
        return step();
    } catch (const ConnectionLost&) {
        throw;
    } catch (const SourceError&) {
        // A query's own fault, or an engine whose connections do not break (a file).
        if (!postgres_ || db_.isOpen())
            throw;
        lost_ = true;
        next_reconnect_ = {};
        // The server may have come back since the last query: once more on a new connection,
        // unless part of the answer went out already.
        reconnect();
        if (handed_out && handed_out())
            throw;
        return step();
    }
}

void SqlSeriesSource::reconnect()
{
    // Cut off on purpose: whoever did so waits for this thread to end, not for a new
    // connection to a server that may not answer.
    if (interrupter_ && interrupter_->interrupted())
        throw ConnectionLost("archive: the connection to the server was closed");
    const auto now = std::chrono::steady_clock::now();
    // Not at every zoom step while the server is away: each try may wait for the network.
    if (now < next_reconnect_)
        throw ConnectionLost(lost_text_);
    close();
    if (db_.open()) {
        lost_ = false;
        attach();
        return;
    }
    next_reconnect_ = now + std::chrono::seconds(2);
    lost_text_ = lost_text(db_.lastError());
    throw ConnectionLost(lost_text_);
}

} // namespace tavik::history
