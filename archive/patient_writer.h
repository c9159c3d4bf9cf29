#pragma once
// Stores receptions in an archive that may be away for a while: a SQLite file locked by
// another writer past the busy timeout, a PostgreSQL server restarted for maintenance.
// What is not committed waits, the oldest given up beyond kMostWaiting, and the next
// attempt stores it on a new connection. A reception whose commit was cut off with its
// answer is stored again then; the archive keeps each reception once, so it adds nothing.
// When and how often to try again is the caller's choice.

#include "archive.h"
#include "archive_writer.h"
#include "reception.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace tavik::archive {

class PatientWriter {
public:
    // About a day of a busy station.
    static constexpr std::size_t kMostWaiting = 100000;
    // How long an attempt waits for a SQLite write lock while the archive is away.
    static constexpr std::chrono::milliseconds kAwayWriteWait{250};

    // opened: the archive opened already (its failures then were the caller's to report);
    // without it, the first attempt opens location. Throws ArchiveError when the writer's
    // statements cannot be prepared.
    explicit PatientWriter(std::string location, std::unique_ptr<Archive> opened = nullptr,
                           Archive::UpgradeNotice notice = {});
    ~PatientWriter();
    PatientWriter(const PatientWriter&) = delete;
    PatientWriter& operator=(const PatientWriter&) = delete;

    // Queues a reception and commits as ArchiveWriter does while the archive is there;
    // without a connection it only waits. A failure that may pass leaves the archive away
    // (reason() says why); one that cannot is thrown (ArchiveError), what was not committed
    // still waiting.
    void add(const Reception& reception);
    // Commits the queue once it has waited ArchiveWriter::kMaxBatchAge; nothing while away.
    void commit_if_due();
    // One attempt to store everything waiting, opening the archive again when it has no
    // connection. Fails as add does; on success the archive is no longer away.
    void store_waiting();

    // A connection stuck on a silent server is cut off through interrupter; once it has
    // been, no new connection is opened (each might wait the connect timeout), and the
    // archive stays away.
    void interruptible_by(std::shared_ptr<ConnectionInterrupter> interrupter) { interrupter_ = std::move(interrupter); }

    bool away() const { return !reason_.empty(); }
    // Why the last attempt failed, ready for the user; empty while the archive takes what it gets.
    const std::string& reason() const { return reason_; }
    // Handed in and not committed yet.
    std::size_t waiting() const { return waiting_.size(); }
    // Dropped, oldest first, to keep at most kMostWaiting waiting.
    std::uint64_t given_up() const { return given_up_; }
    // Handed in and committed (also those the archive held already).
    std::uint64_t committed() const { return committed_; }
    std::uint64_t new_frames() const { return new_frames_ + (writer_ ? writer_->new_frames() : 0); }
    std::uint64_t new_receptions() const { return new_receptions_ + (writer_ ? writer_->new_receptions() : 0); }

private:
    // Runs work on the writer; false when it failed in a way that may pass.
    template <typename Work>
    bool attempt(const Work& work);
    void open();
    void close();
    // The writer's queue is empty again after a commit: what it held is stored.
    void settle();

    const std::string location_;
    const Archive::UpgradeNotice notice_;
    std::shared_ptr<ConnectionInterrupter> interrupter_;
    std::unique_ptr<Archive> archive_;
    std::unique_ptr<ArchiveWriter> writer_;
    // Oldest first; the first handed_ of them are in the writer's queue.
    std::deque<Reception> waiting_;
    std::size_t handed_ = 0;
    std::string reason_;
    std::uint64_t given_up_ = 0, committed_ = 0;
    std::uint64_t new_frames_ = 0, new_receptions_ = 0; // of writers closed before
};

} // namespace tavik::archive
