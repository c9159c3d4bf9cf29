#include "file_source.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tavik::receive {
namespace {

struct FileIdentity {
    bool exists = false;
    unsigned long long inode = 0;
    long long size = 0;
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
    return identity;
}

} // namespace

FileSource::FileSource(const SourceAddress& address, QObject* parent)
    : Source(address, parent), joiner_(deliver_joined())
{
    file_.setFileName(QString::fromStdString(address.path));
    poll_timer_.setInterval(kPollMs);
    connect(&poll_timer_, &QTimer::timeout, this, &FileSource::poll);
}

void FileSource::start()
{
    running_ = true;
    cancel_retry();
    joiner_.reset();
    if (!open_file(address().follow && !waited_))
        return;
    say(QString::fromLatin1(address().follow ? "Listening on %1" : "Reading %1").arg(shown_address()));
    if (!address().follow) {
        read_to_end();
        joiner_.finish();
        file_.close();
        running_ = false;
        emit finished();
        return;
    }
    poll_timer_.start();
}

void FileSource::stop()
{
    running_ = false;
    cancel_retry();
    poll_timer_.stop();
    file_.close();
}

bool FileSource::open_file(bool from_end)
{
    file_.close();
    const FileIdentity identity = identify(address().path);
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
    inode_ = identity.inode;
    if (from_end)
        file_.seek(file_.size());
    return true;
}

void FileSource::read_to_end()
{
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = file_.read(buffer, sizeof buffer);
        if (got <= 0)
            return;
        joiner_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!running_)
            return;
    }
}

void FileSource::poll()
{
    if (!running_)
        return;
    const FileIdentity identity = identify(address().path);
    if (identity.exists && identity.inode != inode_) {
        // Rotated: the rest of the old file first, then the new one from its start.
        read_to_end();
        joiner_.finish();
        if (!open_file(false))
            return;
        say(QStringLiteral("Listening on %1 (a new file)").arg(shown_address()));
    } else if (identity.exists && identity.size < file_.pos()) {
        joiner_.reset();
        file_.seek(0);
        say(QStringLiteral("Listening on %1 (truncated, read from its start)").arg(shown_address()));
    }
    read_to_end();
}

std::uint64_t FileSource::skipped() const
{
    const LineJoinerCounts& c = joiner_.counts();
    return c.other_lines + c.dropped_pieces + c.overlong_lines;
}

} // namespace tavik::receive
