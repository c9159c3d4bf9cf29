#pragma once
// The history window's reads of the archive, off the window's thread: one thread per
// window with a connection of its own runs them one at a time, in the order asked, and
// hands each answer back to the window's thread through its event loop.
//
// A request has a key ("the visible range of Battery Volt"): asking again under the same
// key drops the older request if it has not started, and the answer of one already
// running, so that only the newest of a quick succession is ever drawn. The reader never
// waits for its thread: when it goes, a read under way is cut off (a silent server would
// hold it for hours), its answer is thrown away and the thread ends on its own.
//
// Without an opener (a source that cannot be copied) the reads run at once on the
// caller's thread, through the source given.

#include "series_source.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace tavik::history {

class ArchiveReader : public QObject {
    Q_OBJECT
public:
    // What to do with an answer, on the window's thread.
    using Answer = std::function<void()>;
    // A read, on the reader's thread, through its own source; it gives back what to do with
    // what it read. It may throw SourceError, which goes to the request's failed.
    using Work = std::function<Answer(SeriesSource& source)>;
    // A read that failed: its message, and whether the connection to the server is lost.
    using Failed = std::function<void(const QString& message, bool connection_lost)>;

    // Reads on a thread of its own when opener is given, else through source here.
    ArchiveReader(SeriesSource::Opener opener, SeriesSource* source, QObject* parent = nullptr);
    ~ArchiveReader() override;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    void ask(const QString& key, Work work, Failed failed);
    // Forgets the request under key: not run if it has not started, its answer dropped if it has.
    void drop(const QString& key);
    // Something asked is not answered yet; under key.
    bool busy() const { return !latest_.empty(); }
    bool waiting_for(const QString& key) const { return latest_.count(key) > 0; }
    bool threaded() const { return static_cast<bool>(shared_); }

    // Reader threads still running in this process, the background ones included (for tests).
    static int threads_running();
    // Waits at most limit for them to end; false when some still run. The application
    // object waits kExitWaitMs for them as it goes: each closes its connection as it ends,
    // which must happen before the program's globals go.
    static bool wait_for_threads(std::chrono::milliseconds limit);
    static constexpr int kExitWaitMs = 3000;

    // How long a read may take before the window says it is loading.
    static constexpr int kSlowMs = 200;

signals:
    // A read has taken longer than kSlowMs (true), and the reads are all done again (false).
    void slow(bool on);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);
    void deliver(const QString& key, quint64 number, const Answer& answer);
    void busy_changed(bool was_busy);

    std::shared_ptr<Shared> shared_;
    SeriesSource* source_ = nullptr;
    std::map<QString, quint64> latest_; // key: the number of its newest request
    quint64 asked_ = 0;
    QTimer* slow_timer_ = nullptr;
    bool slow_shown_ = false;
};

} // namespace tavik::history
