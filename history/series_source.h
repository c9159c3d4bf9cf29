#pragma once
// What the history plot asks of an archive. One implementation reads the archive through
// Qt SQL (sql_series_source.h); the window only sees this.

#include "plot_parameters.h"
#include "reduction.h"
#include "view_range.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::archive {
class ConnectionInterrupter;
} // namespace tavik::archive

namespace tavik::history {

// A query failed; the message says which and why, never with a password.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection to the archive's server broke and could not be made again yet; a later
// call tries again.
class ConnectionLost : public SourceError {
public:
    using SourceError::SourceError;
};

struct FrameInfo {
    std::int64_t frame_id = 0;
    std::int64_t received_at_ms = 0; // its first reception
    std::string station;
    std::vector<std::uint8_t> bytes; // the 143 bytes
};

struct ExportRow {
    std::int64_t frame_id = 0;
    std::int64_t received_at_ms = 0;
    std::string station;
    std::vector<double> values; // one per asked parameter, NaN where the archive has none
};

class SeriesSource {
public:
    virtual ~SeriesSource() = default;

    const std::vector<PlotParameter>& parameters() const { return plot_parameters(); }

    // First and last reception; nothing for an empty archive.
    virtual std::optional<TimeRange> span() = 0;
    // The start of the last pass (frames' first receptions without a 20-minute gap).
    virtual std::optional<std::int64_t> last_pass_start() = 0;
    // Where the archive's receptions stand now; receptions stored later lie beyond it.
    virtual std::int64_t reception_mark() = 0;
    // The earliest time that receptions stored beyond mark gave a frame's first reception
    // (a frame first heard then, or heard earlier than before), wherever it lies: an old
    // log stored today lands in the past. Nothing when they gave none.
    virtual std::optional<std::int64_t> earliest_change_since(std::int64_t mark) = 0;

    // A frame counts at its first reception. Frames with no value for the parameter are
    // left out.
    virtual std::vector<Column> reduced(const PlotParameter& parameter, TimeRange range, int width) = 0;
    // Every sample of a range in time order, or nothing when there are more than max_count
    // (the caller then asks for reduced series instead).
    virtual std::optional<std::vector<Sample>> samples(const PlotParameter& parameter, TimeRange range,
        std::size_t max_count) = 0;
    // The samples nearest to t within half_window, nearest first, at most limit of them.
    virtual std::vector<Sample> points_near(const PlotParameter& parameter, std::int64_t t, std::int64_t half_window,
        int limit) = 0;
    virtual std::optional<FrameInfo> frame(std::int64_t frame_id) = 0;
    // Opens another source on the same archive. The opener may be called in any thread,
    // and the source it gives used only there; it may throw SourceError. Nothing when the
    // source cannot be copied.
    using Opener = std::function<std::unique_ptr<SeriesSource>()>;
    virtual Opener copier() { return nullptr; }
    // From the thread that uses the source: interrupter may then cut off its queries from
    // another thread (they fail as with a lost connection, and are not tried again). A
    // source that never waits on a server has nothing to cut off.
    virtual void interruptible_by(std::shared_ptr<archive::ConnectionInterrupter> /*interrupter*/) {}
    // False for a source to be opened anew for each request: one that reads the archive as
    // it was when it opened, or one of another user's SQLite archive, whose files beside
    // it would stop its owner storing while it is open.
    virtual bool keep_between_requests() const { return true; }

    // Every frame of the range in time order, with the values of the given parameters.
    virtual void rows(const std::vector<const PlotParameter*>& parameters, TimeRange range,
        const std::function<void(const ExportRow&)>& row) = 0;
};

} // namespace tavik::history
