#include "file_source.h"

#include "text_receptions.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::receive {
namespace {

struct FileIdentity {
    bool exists = false;
    unsigned long long inode = 0;
    long long size = 0;
    mode_t mode = 0;
    int error = 0;
};

FileIdentity identify(const std::string& path)
{
    FileIdentity identity;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        identity.error = errno;
        return identity;
    }
    identity.exists = true;
    identity.inode = static_cast<unsigned long long>(st.st_ino) ^ (static_cast<unsigned long long>(st.st_dev) << 40);
    identity.size = static_cast<long long>(st.st_size);
    identity.mode = st.st_mode;
    return identity;
}

std::string not_a_log_file(const std::string& path, mode_t mode)
{
    // A folder cannot be opened, and says so when it is tried.
    if (S_ISREG(mode) || S_ISDIR(mode))
        return {};
    if (S_ISCHR(mode))
        return path + " is a character device, not a log file: a receiver on it is read as serial:" + path;
    if (S_ISFIFO(mode) || S_ISSOCK(mode))
        return path + " is a pipe, not a log file: only a regular file is read beside live sources "
               "(tavik-decode decodes a pipe when no live source is named)";
    return path + " is not a regular file: only a regular file is read as a log";
}

} // namespace

std::string not_a_log_file(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return not_a_log_file(path, st.st_mode);
}

FileSource::FileSource(const SourceAddress& address, QObject* parent)
    : Source(address, parent), joiner_([this](const JoinedFrame& joined) {
          // A receiver may stop the source in the middle of a block.
          if (running_)
              deliver_joined(joined, this->address().follow ? followed_time(joined.time_label)
                                                            : label_clock_->next(joined.time_label));
      }, LineRules::Log),
      label_joiner_([this](const JoinedFrame& joined) { labels_seen_->next(joined.time_label); }, LineRules::Log)
{
    set_source_text(archive::log_source_name(address.path));
    file_.setFileName(QString::fromStdString(address.path));
    poll_timer_.setInterval(kPollMs);
    connect(&poll_timer_, &QTimer::timeout, this, &FileSource::poll);
    piece_timer_.setSingleShot(true);
    piece_timer_.setInterval(0);
    connect(&piece_timer_, &QTimer::timeout, this, &FileSource::read_piece);
}

void FileSource::start()
{
    running_ = true;
    rotated_ = false;
    cancel_retry();
    poll_timer_.stop();
    piece_timer_.stop();
    joiner_.reset();
    if (!open_file(address().follow && !waited_))
        return;
    if (address().follow)
        say(QStringLiteral("Listening on %1").arg(shown_address()));
    else if (given_date_ms_)
        say_reading(QStringLiteral("the date given"));
    else if (!labels_seen_)
        say_reading(QStringLiteral("today, UTC: no regular file, so no date of its own"));
    if (address().follow)
        poll_timer_.start();
    else
        piece_timer_.start();
}

void FileSource::stop()
{
    // A followed file has no end to say it at; one read once said it at its end.
    const bool followed = running_ && address().follow;
    running_ = false;
    rotated_ = false;
    cancel_retry();
    poll_timer_.stop();
    piece_timer_.stop();
    file_.close();
    if (const std::uint64_t unusable = unusable_labels(); followed && unusable > 0)
        say(QString::fromStdString(archive::unusable_labels_note(unusable)));
}

std::int64_t FileSource::followed_time(const std::string& label)
{
    const std::int64_t now = now_();
    if (archive::parse_time_label(label)) {
        // The 12-hour rule cannot see across a longer silence: a label after one is dated
        // anew by its arrival, as the first is.
        if (!label_dated_ || now - label_arrived_ms_ >= archive::kNextDaySeconds * 1000LL) {
            archive::LabelClock first(0);
            first.next(label);
            undate();
            label_clock_.emplace(archive::first_label_date(first, now));
            label_dated_ = true;
        }
        label_arrived_ms_ = now;
    } else if (!label_clock_) {
        // Frames before the first label are not held back for it: they take midnight of
        // the day the first of them came.
        label_clock_.emplace(archive::midnight_utc(now));
    }
    return label_clock_->next(label);
}

void FileSource::undate()
{
    if (label_clock_)
        unusable_before_ += label_clock_->unusable_labels();
    label_clock_.reset();
    label_dated_ = false;
}

bool FileSource::open_file(bool from_end)
{
    file_.close();
    const FileIdentity identity = identify(address().path);
    // A pipe or a terminal would block the read, and with it every other source and the
    // window or Ctrl+C: refused, not retried.
    if (const std::string refusal = identity.exists ? not_a_log_file(address().path, identity.mode) : std::string();
        !refusal.empty()) {
        poll_timer_.stop();
        emit failed(QString::fromStdString(refusal));
        running_ = false;
        emit finished();
        return false;
    }
    if (!file_.open(QIODevice::ReadOnly)) {
        const QString error = identity.error ? QString::fromLocal8Bit(std::strerror(identity.error)) : file_.errorString();
        if (!address().follow) {
            emit failed(QStringLiteral("Cannot open %1: %2").arg(QString::fromStdString(address().path), error));
            running_ = false;
            emit finished();
            return false;
        }
        poll_timer_.stop();
        waited_ = true;
        schedule_retry(QStringLiteral("Cannot open %1").arg(QString::fromStdString(address().path)), error);
        return false;
    }
    connected();
    tail_.clear();
    inode_ = identity.inode;
    if (address().follow)
        undate();
    else
        label_clock_.reset();
    labels_seen_.reset();
    read_end_ = -1;
    struct stat st {};
    if (!address().follow) {
        if (given_date_ms_) {
            date_ms_ = *given_date_ms_;
            label_clock_.emplace(date_ms_);
        } else if (::fstat(file_.handle(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Dated once the first pass has seen every label, in pieces as the frames are read.
            label_joiner_.reset();
            labels_seen_.emplace(0);
        } else {
            date_ms_ = archive::midnight_utc(now_ms());
            label_clock_.emplace(date_ms_);
        }
    }
    if (from_end && file_.size() > 0) {
        file_.seek(file_.size());
        joiner_.read_from_middle();
    }
    return true;
}

void FileSource::labels_dated()
{
    label_joiner_.finish();
    read_end_ = file_.pos();
    struct stat st {};
    // Taken after the pass: a line written meanwhile is dated by the time it was written.
    const std::int64_t modified_ms = ::fstat(file_.handle(), &st) == 0 ? archive::modification_ms(st) : now_ms();
    date_ms_ = archive::first_label_date(*labels_seen_, modified_ms);
    labels_seen_.reset();
    label_clock_.emplace(date_ms_);
    file_.seek(0);
    say_reading(QStringLiteral("from its modification time %1")
                    .arg(QString::fromStdString(archive::format_utc_seconds(modified_ms))));
}

void FileSource::say_reading(const QString& how)
{
    say(QStringLiteral("Reading %1 (its first time label dated %2, %3)")
            .arg(shown_address(), QString::fromStdString(archive::format_date(date_ms_)), how));
}

bool FileSource::read_some()
{
    // Small blocks, so that a slow receiver of the frames overruns the time by little.
    char buffer[16 * 1024];
    QElapsedTimer clock;
    clock.start();
    LineJoiner& joiner = labels_seen_ ? label_joiner_ : joiner_;
    qint64 piece = 0;
    while (running_ && piece < kLargestPiece && !clock.hasExpired(kPieceMs)) {
        qint64 wanted = std::min<qint64>(sizeof buffer, kLargestPiece - piece);
        if (read_end_ >= 0)
            wanted = std::min(wanted, read_end_ - file_.pos());
        const qint64 got = wanted > 0 ? file_.read(buffer, wanted) : 0;
        if (got <= 0)
            return true;
        piece += got;
        if (address().follow)
            remember_tail(std::string_view(buffer, static_cast<std::size_t>(got)));
        joiner.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    return false;
}

void FileSource::read_piece()
{
    if (!running_)
        return;
    const bool at_end = read_some();
    if (!running_)
        return;
    if (!at_end) {
        piece_timer_.start();
        return;
    }
    if (labels_seen_) {
        labels_dated();
        piece_timer_.start();
        return;
    }
    if (!address().follow) {
        joiner_.finish();
        if (!running_)
            return;
        // A frame's time is never guessed silently.
        if (const std::uint64_t unusable = unusable_labels(); unusable > 0)
            say(QString::fromStdString(archive::unusable_labels_note(unusable)));
        if (!running_)
            return;
        file_.close();
        running_ = false;
        emit finished();
        return;
    }
    if (rotated_) {
        rotated_ = false;
        joiner_.finish();
        if (!running_ || !open_file(false))
            return;
        say(QStringLiteral("Listening on %1 (a new file)").arg(shown_address()));
        piece_timer_.start();
    }
}

void FileSource::poll()
{
    // A long read goes on piece by piece; the file is looked at again once it is done.
    if (!running_ || piece_timer_.isActive())
        return;
    const FileIdentity identity = identify(address().path);
    if (identity.exists && identity.inode != inode_) {
        // Rotated: the rest of the old file first, then the new one from its start.
        rotated_ = true;
    } else if (identity.exists && (identity.size < file_.pos() || rewritten())) {
        joiner_.reset();
        undate();
        file_.seek(0);
        tail_.clear();
        say(QStringLiteral("Listening on %1 (truncated, read from its start)").arg(shown_address()));
    }
    read_piece();
}

void FileSource::remember_tail(std::string_view read)
{
    if (read.size() >= kTailBytes) {
        tail_.assign(read.substr(read.size() - kTailBytes));
        return;
    }
    tail_.append(read);
    if (tail_.size() > kTailBytes)
        tail_.erase(0, tail_.size() - kTailBytes);
}

bool FileSource::rewritten()
{
    // Truncated and written anew between two looks, with as much as was read: the size
    // alone does not tell, the bytes last read do.
    if (tail_.empty())
        return false;
    const qint64 at = file_.pos() - static_cast<qint64>(tail_.size());
    if (at < 0)
        return false;
    std::string now(tail_.size(), '\0');
    const ssize_t got = ::pread(file_.handle(), now.data(), now.size(), static_cast<off_t>(at));
    return got != static_cast<ssize_t>(now.size()) || now != tail_;
}

std::uint64_t FileSource::skipped() const
{
    const LineJoinerCounts& c = joiner_.counts();
    return c.other_lines + c.dropped_pieces + c.overlong_lines + c.broken_lines;
}

} // namespace tavik::receive
