#include "patient_writer.h"

namespace tavik::archive {

PatientWriter::PatientWriter(std::string location, std::unique_ptr<Archive> opened, Archive::UpgradeNotice notice)
    : location_(std::move(location)), notice_(std::move(notice)), archive_(std::move(opened))
{
    if (archive_)
        writer_ = std::make_unique<ArchiveWriter>(*archive_);
}

PatientWriter::~PatientWriter()
{
    close();
}

void PatientWriter::open()
{
    if (interrupter_ && interrupter_->interrupted())
        throw ArchiveError("the connection to the archive was cut off", true);
    archive_ = std::make_unique<Archive>(location_, Archive::Mode::CreateOrOpen, schema_steps(), notice_, interrupter_);
    // Known to be away: a lock that is free is taken at once, and one still held is no
    // reason to wait the whole busy timeout at every attempt (the caller's loop stands
    // still meanwhile). Other writers' commits lengthen the wait as always.
    if (away())
        archive_->set_write_wait(kAwayWriteWait);
    writer_ = std::make_unique<ArchiveWriter>(*archive_);
}

// A new connection next time: one to a server that went away stays broken, and the
// writer's queue went with the transaction that failed.
void PatientWriter::close()
{
    if (writer_) {
        new_frames_ += writer_->new_frames();
        new_receptions_ += writer_->new_receptions();
    }
    writer_.reset();
    archive_.reset();
    handed_ = 0;
}

void PatientWriter::settle()
{
    if (!writer_ || writer_->queued() != 0 || handed_ == 0)
        return;
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(handed_));
    committed_ += handed_;
    handed_ = 0;
}

template <typename Work>
bool PatientWriter::attempt(const Work& work)
{
    try {
        work();
        settle();
        return true;
    } catch (const ArchiveError& e) {
        close();
        if (waiting_.size() > kMostWaiting) {
            const std::size_t excess = waiting_.size() - kMostWaiting;
            waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(excess));
            given_up_ += excess;
        }
        reason_ = e.what();
        if (!e.may_pass())
            throw;
        return false;
    }
}

void PatientWriter::add(const Reception& reception)
{
    waiting_.push_back(reception);
    if (!writer_) {
        if (waiting_.size() > kMostWaiting) {
            waiting_.pop_front();
            ++given_up_;
        }
        return;
    }
    attempt([&] {
        ++handed_;
        writer_->add(waiting_.back());
    });
}

void PatientWriter::commit_if_due()
{
    if (writer_)
        attempt([&] { writer_->commit_if_due(); });
}

void PatientWriter::store_waiting()
{
    const bool stored = attempt([&] {
        if (!writer_)
            open();
        // The writer commits every ArchiveWriter::kMaxBatch: each committed batch leaves
        // the waiting at once, so that a failure further on stores it no second time.
        while (handed_ < waiting_.size()) {
            ++handed_;
            writer_->add(waiting_[handed_ - 1]);
            settle();
        }
        writer_->commit();
    });
    if (!stored)
        return;
    reason_.clear();
    archive_->set_write_wait(std::chrono::milliseconds(Archive::kBusyTimeoutMs));
}

} // namespace tavik::archive
