#pragma once
// Reads frames back out of an archive, each with its first reception, in order of that
// reception's time.

#include "archive.h"
#include "field_readers.h"

#include <QSqlQuery>

#include <cstdint>
#include <optional>
#include <string>

namespace tavik::archive {

struct ExportFilter {
    std::optional<std::int64_t> since_ms; // inclusive
    std::optional<std::int64_t> until_ms; // exclusive
    std::optional<std::string> station;   // of the first reception
};

struct ExportedFrame {
    std::int64_t frame_id = 0;
    FrameBuffer frame;
    std::int64_t received_at_ms = 0; // the first reception
    std::string station;
    std::string time_label;
    std::int64_t receptions = 0;
};

class ExportQuery {
public:
    // Throws ArchiveError.
    ExportQuery(Archive& archive, const ExportFilter& filter);

    // The next frame, or false at the end. Throws ArchiveError.
    bool next(ExportedFrame& out);

private:
    Archive& archive_;
    QSqlQuery query_;
};

} // namespace tavik::archive
