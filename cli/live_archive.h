#pragma once
// The archive of a live run: each reception goes to it as it arrives, and an archive that
// is away for a while (locked past the busy timeout, its server restarted) does not end
// the run: its receptions wait in the archive sink while it is tried again after 1 s,
// doubling up to 30 s. One line says that it went away, one that it is back.

#include "archive_sink.h"
#include "backoff.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

namespace tavik::cli {

class LiveArchive {
public:
    // refused: told once, with the message, when the archive fails in a way that cannot
    // pass; the sink is not used again.
    LiveArchive(ArchiveSink& sink, std::function<void(const std::string& message)> refused);

    void store(const Reception& reception);
    // At the end: the timers stop and whatever waits gets one last attempt. True when
    // that attempt was made and nothing failed.
    bool finish();
    bool refused() const { return refused_; }

private:
    template <typename Work>
    void use(const Work& work);
    void try_again();
    void tell_back(std::uint64_t stored);

    ArchiveSink& sink_;
    std::function<void(const std::string&)> tell_refused_;
    receive::Backoff backoff_;
    QTimer commit_timer_;
    QTimer retry_timer_;
    bool away_ = false;
    bool refused_ = false;
    bool ending_ = false; // the last attempt: the summary tells how it went
};

} // namespace tavik::cli
