#pragma once
// The history plot's data from an archive through Qt SQL, SQLite or PostgreSQL alike.
//
// It reads what the archive publishes: the view `telemetry` (frame_id, received_at of
// the frame's first reception, station, one column per parameter), the table
// `receptions` (received_at, indexed) for the span and the last pass, and `frames`
// (id, frame) for a frame's bytes. received_at may be a timestamp (PostgreSQL), ISO-8601
// text in UTC (SQLite, "2026-03-14T12:34:56.789Z") or whole milliseconds since the epoch;
// which one is read from the archive itself.

#include "series_source.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace tavik::history {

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
    std::vector<Column> reduced(const PlotParameter& parameter, TimeRange range, int width) override;
    std::optional<std::vector<Sample>> samples(const PlotParameter& parameter, TimeRange range,
        std::size_t max_count) override;
    std::vector<Sample> points_near(const PlotParameter& parameter, std::int64_t t, std::int64_t half_window,
        int limit) override;
    std::optional<FrameInfo> frame(std::int64_t frame_id) override;
    Opener copier() override;
    void rows(const std::vector<const PlotParameter*>& parameters, TimeRange range,
        const std::function<void(const ExportRow&)>& row) override;

private:
    enum class TimeEncoding { Unknown, IsoText, EpochMs, Timestamp };

    TimeEncoding encoding();
    QString ms(const QString& expression);  // SQL giving epoch milliseconds of a received_at
    QVariant bound(std::int64_t t_ms);      // a time as the archive compares it
    // Runs select over the samples of a range in time order; stop by returning false.
    void scan(const PlotParameter& parameter, TimeRange range, const std::function<bool(const Sample&)>& take);

    QSqlDatabase db_;
    bool owns_ = false;
    bool postgres_ = false;
    TimeEncoding encoding_ = TimeEncoding::Unknown;
};

} // namespace tavik::history
