#pragma once
// Stores what the Receive menu receives in the archive, on a thread of its own with its
// own connection: a slow disk or a busy archive never holds up the window. Receptions
// are handed over in small batches. When the archive cannot be opened or written (locked
// by another program, its server gone) or does not answer for kSilenceMs, that is
// reported once, reception goes on, and what was not stored waits (archive::PatientWriter
// keeps about a day of it) to be stored again with the next batch or after kRetryMs.

#include "reception.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavik {

// The frames the window has stored from its receptions in this run, by their bytes, once
// committed: File > Add to archive, on a thread of its own, does not store them again as
// receptions of the input box. Each was heard once.
class ReceivedFrames {
public:
    void add(const FrameBuffer& frame);
    bool holds(const FrameBuffer& frame) const;

private:
    static std::string key(const FrameBuffer& frame);

    mutable std::mutex mutex_;
    std::unordered_set<std::string> frames_;
};

namespace archive {
class ConnectionInterrupter;
} // namespace archive

class ArchiveWorker;

class ReceptionArchiver : public QObject {
    Q_OBJECT
public:
    // location is asked for when the first reception is stored (conf.ini is read by then).
    explicit ReceptionArchiver(std::function<QString()> location, QObject* parent = nullptr);
    // Stores what is still queued before it returns, waiting at most kEndWaitMs for the
    // archive: a statement stuck on a silent server is then cut off. What could not be
    // stored is told on standard error (the window has gone).
    ~ReceptionArchiver() override;

    static constexpr int kEndWaitMs = 5000;
    static constexpr int kBatchMs = 250;
    // A batch is handed over sooner when it holds this many, so that a flood (a long log
    // read at full speed) never makes the window's thread grow a large queue.
    static constexpr std::size_t kLargestBatch = 1000;
    static constexpr int kRetryMs = 5000;
    // Handed-over receptions that the archive has not taken for this long are said to wait
    // (a server gone silent fails nothing: its statement just waits).
    static constexpr int kSilenceMs = 30000;

    void add(const Reception& reception);
    // Hands what is queued to the worker at once.
    void flush();
    // Waits (bounded) until every reception handed over so far has been committed or
    // refused. True when all was done in time; for tests and the end.
    bool wait_until_stored(int timeout_ms = 10000);

    std::uint64_t stored() const { return stored_; }
    // The frames committed from add in this run, when they went to the archive at
    // location; null for another archive.
    std::shared_ptr<const ReceivedFrames> stored_frames(const QString& location) const;
    // For tests: another kSilenceMs.
    void set_silence_ms(int ms) { silence_timer_.setInterval(ms); }

signals:
    // Once, when the archive cannot be opened or written or has not answered for
    // kSilenceMs, and again only after it was back.
    void failed(const QString& message);
    // The archive took what had waited.
    void recovered();

private:
    std::function<QString()> location_;
    QString opened_location_;
    QThread thread_;
    ArchiveWorker* worker_ = nullptr;
    std::shared_ptr<archive::ConnectionInterrupter> interrupter_;
    std::vector<Reception> queue_;
    const std::shared_ptr<ReceivedFrames> received_ = std::make_shared<ReceivedFrames>();
    QTimer timer_;
    QTimer silence_timer_; // runs while something handed over is not stored yet
    std::uint64_t handed_ = 0, stored_ = 0; // stored_: committed or given up
    bool failed_ = false;
    bool silence_said_ = false; // failed_ because the archive did not answer
};

} // namespace tavik
