#pragma once
// The archive of a live run, kept on a thread of its own with its own connection: the
// event loop only hands receptions over, so that an archive that is away for a while
// (locked past the busy timeout, its server restarted or gone silent) never holds up the
// printing of records or the reading of sources. Its receptions wait in the archive sink
// while it is tried again after 1 s, doubling up to 30 s. One line says that it went
// away, one that it is back.

#include "live_mode.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavik::cli {

class LiveArchive {
public:
    // The end waits this long for the last attempt: one under way may be connecting to a
    // silent server (10 s), and the last one may too.
    static constexpr std::chrono::seconds kEndWait{30};

    // What the end leaves to tell.
    struct Outcome {
        bool refused = false;          // told already, in the archive's own words
        std::string summary;           // "archive.sqlite: 6 new frames, 6 receptions"
        std::uint64_t waiting = 0;     // handed over and not committed
        std::uint64_t given_up = 0;    // dropped, oldest first, beyond ArchiveSink::kMostWaiting
        std::string reason;            // why those waiting were not stored; empty when refused
        bool left_behind = false;      // the archive's thread did not end within kEndWait
    };

    // Opens the archive on its thread and waits for that: throws std::runtime_error with
    // the message when it cannot be opened. refused: run on this (the event loop's)
    // thread, once, with the message, when the archive fails in a way that cannot pass;
    // nothing is stored after that.
    LiveArchive(const OpenArchive& open, std::function<void(const std::string& message)> refused);
    // Ends as finish() does when it was not called.
    ~LiveArchive();
    LiveArchive(const LiveArchive&) = delete;
    LiveArchive& operator=(const LiveArchive&) = delete;

    // Hands a reception over; never waits on the archive.
    void store(const Reception& reception);
    // At the end: whatever waits gets one last attempt, and the connection is closed, all
    // within kEndWait. A thread that does not end by then is left behind (a statement
    // stuck on a silent server) and what it held counts as not stored.
    Outcome finish();

private:
    struct Shared;
    class Worker;

    QObject teller_; // what the archive's thread tells runs in its name on this thread
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool finished_ = false;
};

} // namespace tavik::cli
