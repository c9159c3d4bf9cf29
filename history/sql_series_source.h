#pragma once
// The history plot's data from an archive through Qt SQL, SQLite or PostgreSQL alike.
//
// It reads the archive's table `frames` (id, frame, first_received_at and first_station of
// the frame's first reception, one column per parameter), whose index on
// first_received_at serves every time range and the last pass, and `frame_buckets`, the
// hourly summary, for the hours that fall whole into one pixel column. Times are whole
// milliseconds since 1970 UTC in both engines.

#include "connection_interrupter.h"
#include "series_source.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <chrono>
#include <string>

class QSqlError;

namespace tavik::history {

// A database's error on one line, for the status line: its first, the hints after it left out.
QString error_line(const QSqlError& error);

// Opens db. A read-only SQLite connection (QSQLITE_OPEN_READONLY) named by the archive's
// path opens it as a snapshot when archive::sqlite_snapshot_uri says so: nothing is left
// beside another user's archive, and what is stored later is not seen until it opens again.
bool open_for_reading(QSqlDatabase& db);
// Closes and removes db; a reader of another user's SQLite archive then takes away the
// files beside it that it made (archive::remove_own_side_files).
void close_for_reading(QSqlDatabase& db);

class SqlSeriesSource : public SeriesSource {
public:
    // db must be open. With owns_connection the source closes and removes it when it goes;
    // otherwise it stays the caller's.
    explicit SqlSeriesSource(QSqlDatabase db, bool owns_connection = false);
    ~SqlSeriesSource() override;
    SqlSeriesSource(const SqlSeriesSource&) = delete;
    SqlSeriesSource& operator=(const SqlSeriesSource&) = delete;

    std::optional<TimeRange> span() override;
    std::optional<std::int64_t> last_pass_start() override;
    std::int64_t reception_mark() override;
    std::optional<std::int64_t> earliest_change_since(std::int64_t mark) override;
    std::vector<Column> reduced(const PlotParameter& parameter, TimeRange range, int width) override;
    std::optional<std::vector<Sample>> samples(const PlotParameter& parameter, TimeRange range,
        std::size_t max_count) override;
    std::vector<Sample> points_near(const PlotParameter& parameter, std::int64_t t, std::int64_t half_window,
        int limit) override;
    std::optional<FrameInfo> frame(std::int64_t frame_id) override;
    Opener copier() override;
    void interruptible_by(std::shared_ptr<archive::ConnectionInterrupter> interrupter) override;
    void rows(const std::vector<const PlotParameter*>& parameters, TimeRange range,
        const std::function<void(const ExportRow&)>& row) override;
    bool keep_between_requests() const override { return !reopened_; }

private:
    // Runs select over the samples of a range in time order; stop by returning false.
    void scan(const PlotParameter& parameter, TimeRange range, const std::function<bool(const Sample&)>& take);

    // Whether the archive keeps the hourly summary (frame_buckets); asked once.
    bool has_summary();

    // Runs a query step. A PostgreSQL connection found broken is made again before it, or
    // once after a failure (a server restarted since the last query), and the step tried
    // again when it has not handed anything out yet (handed_out tells).
    template <class Step>
    auto attempt(Step step, const std::function<bool()>& handed_out = nullptr) -> decltype(step());
    void reconnect();
    // The interrupter knows the socket of the open connection, and only then.
    void attach();
    void close();

    QSqlDatabase db_;
    std::optional<bool> has_summary_;
    bool owns_ = false;
    bool postgres_ = false;
    bool lost_ = false;
    bool reopened_ = false; // keep_between_requests
    std::chrono::steady_clock::time_point next_reconnect_{};
    std::string lost_text_;
    std::shared_ptr<archive::ConnectionInterrupter> interrupter_;
};

} // namespace tavik::history
