#include "sqlite_side_files.h"

#include "archive_location.h"
#include "text_receptions.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tavik::archive {

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~' || c == '/';
}

std::string owner_of(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return "user " + std::string(found->pw_name);
    return "uid " + std::to_string(uid);
}

// path with its links resolved, or path itself when it cannot be resolved.
std::string sqlite_real_path(const std::string& path)
{
    char* const resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string real(resolved);
    std::free(resolved);
    return real;
}

} // namespace

std::string sqlite_file_uri(const std::string& path, const std::string& query)
{
    static const char hex[] = "0123456789ABCDEF";
    // An empty authority before an absolute path: "file://host/..." would name a host.
    std::string uri = !path.empty() && path.front() == '/' ? "file://" : "file:";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri + "?" + query;
}

bool only_reads_sqlite_file(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0;
}

std::optional<std::string> sqlite_snapshot_uri(const std::string& path)
{
    const std::string real = sqlite_real_path(path);
    if (!only_reads_sqlite_file(real))
        return std::nullopt;
    // Frames committed but not yet copied into the file live in the log: read through it.
    if (::access((real + "-wal").c_str(), F_OK) == 0)
        return std::nullopt;
    return sqlite_file_uri(real, "mode=ro&immutable=1");
}

void remove_own_side_files(const std::string& path)
{
    const std::string real = sqlite_real_path(path);
    if (!only_reads_sqlite_file(real))
        return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = real + suffix;
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A log with frames in it is no reader's: left alone.
        if (suffix[1] == 'w' && st.st_size != 0)
            continue;
        ::unlink(side.c_str());
    }
}

std::string foreign_side_files(const std::string& path_given)
{
    const std::string path = sqlite_real_path(path_given);
    if (::access(path.c_str(), W_OK) != 0)
        return {};
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = path + suffix;
        struct stat st {};
        if (::stat(side.c_str(), &st) != 0 || ::access(side.c_str(), W_OK) == 0)
            continue;
        return side + " belongs to " + owner_of(st.st_uid)
               + " and is not writable for this user (a reader left it); remove " + path + "-wal and " + path
               + "-shm while no program has the archive open";
    }
    return {};
}

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool is_file_of_archive(const std::string& location, const std::string& path)
{
    if (location.empty() || names_postgres(location) || path.empty())
        return false;
    const auto same_file = [](const std::string& a, const std::string& b) {
        struct stat sa {}, sb {};
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
               && sa.st_ino == sb.st_ino;
    };
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string file = location + suffix;
        // One that is not there yet is made there once the archive is open: the same name
        // (a log's source name is its file's) in the same folder.
        if (same_file(file, path)
            || (log_source_name(file) == log_source_name(path) && same_file(folder_of(file), folder_of(path))))
            return true;
    }
    return false;
}

} // namespace tavik::archive
