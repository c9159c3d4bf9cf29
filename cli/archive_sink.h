#pragma once
// What tavik-decode asks of the archive while it decodes. The archive side (Qt SQL) lives
// in a module loaded only when --archive is given, so that decoding alone starts without
// loading Qt. Plain C++ here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {
struct Reception;
}

namespace tavik::cli {

struct DecodedFrame;

// The date a log's first time label belongs to, and how it was chosen, for the summary.
struct InputDate {
    std::int64_t date_ms = 0; // midnight UTC
    std::string how;          // "given by --date", ...
    // An input with no date of its own (standard input, a pipe): its first time label is
    // dated as it arrives, as a file's by its modification time (archive::first_label_date:
    // the latest day that puts it no more than an hour after that moment); date_ms means
    // nothing, and how says why ("standard input has no date of its own").
    bool at_first_label = false;
};

class ArchiveSink {
public:
    // Live receptions kept waiting at most while the archive is away (about a day of a
    // busy station); beyond, the oldest are given up.
    static constexpr std::size_t kMostWaiting = 100000;

    virtual ~ArchiveSink() = default;
    // A log's frames come decoded, in input order, between begin_input and end_of_input
    // of their input; name is "-" for standard input, date what its labels are dated
    // from. Every call but the counts may throw an exception derived from
    // std::exception, with a message for the user.
    virtual void begin_input(const std::string& name, const InputDate& date) = 0;
    // Its record is taken (swapped with one to decode into again).
    virtual void store_decoded(DecodedFrame& frame) = 0;
    virtual void end_of_input() = 0;
    // Commits what is queued.
    virtual void finish() = 0;
    // A live source's frame, stored with its own time, station and source (--station
    // where the source names none). Queued like the lines of a file. A live run outlives
    // an archive that is away for a while (locked past the busy timeout, its server
    // restarted): its receptions then wait, and only a failure that cannot pass is thrown.
    virtual void store(const Reception& reception) = 0;
    // Commits the queue once its oldest reception has waited about a second: a live
    // source calls this from a timer, so that a quiet receiver's last frame is not held.
    virtual void commit_if_due() = 0;
    // For live sources: one attempt to store what waits, and in finish() one last one.
    // Throws like store.
    virtual void try_again() = 0;
    // Empty while the archive takes what it gets; else why it is away, ready for the user.
    virtual std::string away_reason() const = 0;
    // Live receptions handed in and not committed; those given up, oldest first, while
    // the archive was away (more than a day's worth waiting).
    virtual std::uint64_t waiting() const = 0;
    virtual std::uint64_t given_up() const = 0;

    // Frames handed to it.
    virtual std::uint64_t frames() const = 0;
    // "archive.sqlite: 6 new frames, 6 receptions"
    virtual std::string summary() const = 0;
    // One line per input: "log.txt: dated 2026-12-12 (given by --date)".
    virtual std::vector<std::string> date_notes() const = 0;
};

// The module's one entry point: opens (or creates) the archive. Throws like the methods
// above.
using OpenArchiveSink = ArchiveSink* (*)(const char* location, const char* station);
constexpr const char* kOpenArchiveSinkSymbol = "tavik_open_archive_sink";
constexpr const char* kArchiveModuleName = "tavik-decode-archive.so";

} // namespace tavik::cli
