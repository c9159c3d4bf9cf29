#pragma once
// Makes a directory or a file read-only for as long as it lives. Tests run as root too, and
// root writes where permissions say no; the immutable attribute stops root as well.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tavik::testing {

class ReadOnlyPath {
public:
    explicit ReadOnlyPath(std::string path) : path_(std::move(path))
    {
        struct stat st {};
        if (stat(path_.c_str(), &st) != 0)
            return;
        mode_ = st.st_mode & 07777;
        chmod(path_.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444);
        immutable_ = geteuid() == 0 && set_immutable(true);
        holds_ = geteuid() != 0 || immutable_;
    }
    ~ReadOnlyPath()
    {
        if (immutable_)
            set_immutable(false);
        chmod(path_.c_str(), mode_);
    }
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // False when nothing here can stop this user writing (root on a file system
    // without the immutable attribute).
    bool holds() const { return holds_; }

private:
    bool set_immutable(bool on)
    {
        const int fd = open(path_.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }

    std::string path_;
    mode_t mode_ = 0700;
    bool immutable_ = false;
    bool holds_ = false;
};

using ReadOnlyDirectory = ReadOnlyPath;

} // namespace tavik::testing
