#pragma once
// The archive's hourly summary, `frame_buckets`: per plottable parameter and hour of first
// reception, how many frames, and the minimum, maximum, first and last value with their
// time and frame. A plot of months then reads a few thousand rows instead of every frame.
//
// Ties go to the earliest (time, frame id), the order in which a scan of `frames` by
// first_received_at meets them, so a summary merges into a plot column exactly as the
// frames it stands for would.

#include "archive.h"
#include "telemetry.h"

#include <QSqlQuery>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavik::archive {

constexpr std::int64_t kBucketMs = 3'600'000;

// The start of the bucket holding t_ms (also before 1970).
constexpr std::int64_t bucket_of(std::int64_t t_ms)
{
    const std::int64_t q = t_ms / kBucketMs;
    return (t_ms % kBucketMs < 0 ? q - 1 : q) * kBucketMs;
}

struct BucketPoint {
    double value = 0;
    std::int64_t at = 0;
    std::int64_t frame = 0;
};

inline bool earlier(const BucketPoint& a, const BucketPoint& b)
{
    return a.at != b.at ? a.at < b.at : a.frame < b.frame;
}

struct BucketSummary {
    std::int64_t frames = 0;
    BucketPoint min, max, first, last;

    void add(const BucketPoint& p)
    {
        if (frames++ == 0) {
            min = max = first = last = p;
            return;
        }
        if (p.value < min.value || (p.value == min.value && earlier(p, min)))
            min = p;
        if (p.value > max.value || (p.value == max.value && earlier(p, max)))
            max = p;
        if (earlier(p, first))
            first = p;
        if (earlier(last, p))
            last = p;
    }
};

// The statements that create the table, for a schema step.
std::vector<std::string> frame_bucket_statements(const Dialect& d);

// Keeps the summary in step with the frames of one writer's transactions.
class FrameBuckets {
public:
    explicit FrameBuckets(Archive& archive); // prepares its statements; throws ArchiveError

    // A transaction begins, or begins again after a retry: nothing pending.
    void clear();
    // A frame just stored, at its first reception.
    void add(std::int64_t frame_id, std::int64_t first_at, const Tlm_Record& record);
    // Before a stored frame's first reception is set to first_at if that is earlier.
    void first_may_move(std::int64_t frame_id, std::int64_t first_at);
    // Writes what the transaction changed; call before its commit.
    void store();

    // Builds the whole summary from the frames (the schema step that adds it).
    static void fill(Archive& archive);

private:
    using Summaries = std::vector<BucketSummary>; // one per plottable parameter
    static void fill_all(Archive& archive);
    void merge(std::int64_t bucket, const Summaries& summaries);
    void recompute(std::int64_t bucket);
    void prepare(QSqlQuery& query, const std::string& sql);
    void exec(QSqlQuery& query, const char* what);

    Archive& archive_;
    QSqlQuery remove_, replace_, read_frame_, read_bucket_, lock_bucket_;
    std::map<std::size_t, QSqlQuery> merges_; // by how many parameters they merge at once
    std::vector<QString> parameter_names_;     // the plottable parameters' columns
    std::map<std::int64_t, Summaries> pending_;
    Summaries* last_ = nullptr; // frames come in time order: mostly the same hour again
    std::int64_t last_bucket_ = 0;
    std::set<std::int64_t> moved_out_; // buckets a frame left: read again from the frames
};

} // namespace tavik::archive
