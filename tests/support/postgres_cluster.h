#pragma once
// A throwaway PostgreSQL server for tests: initdb and pg_ctl in a temporary folder, on a
// free port of 127.0.0.1, with password authentication. Run as the postgres user when
// the tests run as root (initdb refuses root). The password is put in PGPASSWORD, where
// libpq, and so every client the tests start, reads it.

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::testing {

class PostgresCluster {
public:
    PostgresCluster()
    {
        bin_ = find_bin();
        char pattern[] = "/tmp/tavik-pg-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("postgres test cluster: cannot make a folder");
        dir_ = pattern;
        std::mt19937_64 random(std::random_device{}());
        password_ = "pw-" + std::to_string(random()) + "'\"x";
        const std::string pwfile = dir_ + "/pw";
        std::ofstream(pwfile) << password_ << "\n";
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (!user)
                throw std::runtime_error("postgres test cluster: running as root needs the postgres user");
            run_as_ = "runuser -u postgres -- ";
            if (::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0 || ::chown(pwfile.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("postgres test cluster: cannot hand the folder to postgres");
        }
        ::chmod(pwfile.c_str(), 0600);
        port_ = free_port();
        must(server("initdb -D " + dir_ + "/data -U tavik --pwfile=" + pwfile
                    + " -A scram-sha-256 -E UTF8 --locale=C --no-sync >" + dir_ + "/initdb.log 2>&1"),
             "initdb", dir_ + "/initdb.log");
        ::setenv("PGPASSWORD", password_.c_str(), 1);
        start();
    }
    ~PostgresCluster()
    {
        resume();
        server("pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    void start()
    {
        must(server("pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o '-p " + std::to_string(port_)
                    + " -c listen_addresses=127.0.0.1 -k " + dir_ + " -c fsync=off -c max_connections=40' start >/dev/null 2>&1"),
             "pg_ctl start", dir_ + "/server.log");
    }
    // Immediate: as a crash or a pulled cable looks to a client.
    void stop() { must(server("pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1"), "pg_ctl stop", dir_ + "/server.log"); }

    // The server and its backends stopped with SIGSTOP: silent, as behind a network that
    // drops packets, rather than refusing. resume() lets them go on.
    void pause()
    {
        resume();
        paused_ = server_processes();
        for (const pid_t pid : paused_)
            ::kill(pid, SIGSTOP);
    }
    void resume()
    {
        for (const pid_t pid : paused_)
            ::kill(pid, SIGCONT);
        paused_.clear();
    }

    int port() const { return port_; }
    // Where the server's Unix socket is.
    const std::string& socket_folder() const { return dir_; }
    const std::string& password() const { return password_; }
    std::string url(const std::string& database) const
    {
        return "postgresql://tavik@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // A new empty database; its name.
    std::string create_database()
    {
        static std::atomic<int> counter{0};
        const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        must(std::system((bin_ + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) + " -U tavik " + name
                          + " >>" + dir_ + "/client.log 2>&1")
                             .c_str()),
             "createdb", dir_ + "/client.log");
        return name;
    }

    // Whether a server can be started here at all (benchmarks leave their runs out when not).
    static bool installed()
    {
        try {
            find_bin();
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

private:
    static std::string find_bin()
    {
        if (const char* given = std::getenv("TAVIK_PG_BIN"))
            return given;
        glob_t found{};
        std::vector<std::string> dirs;
        if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0)
            for (std::size_t i = 0; i < found.gl_pathc; ++i)
                dirs.push_back(std::filesystem::path(found.gl_pathv[i]).parent_path().string());
        ::globfree(&found);
        if (dirs.empty())
            throw std::runtime_error("postgres test cluster: no initdb under /usr/lib/postgresql (scripts/install-deps.sh installs it)");
        std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
            return std::atoi(a.c_str() + 20) < std::atoi(b.c_str() + 20);
        });
        return dirs.back();
    }

    static int free_port()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("postgres test cluster: no free port");
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // The postmaster (first line of its pid file) and its children.
    std::vector<pid_t> server_processes() const
    {
        std::vector<pid_t> pids;
        pid_t postmaster = 0;
        std::ifstream(dir_ + "/data/postmaster.pid") >> postmaster;
        if (postmaster <= 0)
            return pids;
        pids.push_back(postmaster);
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return pids;
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == postmaster)
                pids.push_back(pid);
        }
        ::closedir(proc);
        return pids;
    }

    int server(const std::string& command) const { return std::system((run_as_ + bin_ + "/" + command).c_str()); }

    static void must(int status, const std::string& what, const std::string& log)
    {
        if (status == 0)
            return;
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        throw std::runtime_error("postgres test cluster: " + what + " failed:\n" + text.str());
    }

    std::string bin_, dir_, run_as_, password_;
    int port_ = 0;
    std::vector<pid_t> paused_;
};

} // namespace tavik::testing
