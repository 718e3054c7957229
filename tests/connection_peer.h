// A BBS and a caller on the loopback address: socat starts the door for one
// connection, and the caller is a TCP client that reads what the door sends.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace conn {

using namespace std::chrono_literals;

// How the BBS connects the caller to the door's standard input and output.
enum class Link {
    socket,  // the accepted socket itself (socat execs the door in its own process)
    relay,   // a socket pair, socat copying between it and the caller
    pty,     // a pseudo-terminal in raw mode, the door's controlling terminal
};

inline const char* link_name(Link l) { return l == Link::socket ? "socket" : l == Link::relay ? "relay" : "pty"; }

// A listener started from `cwd`, its diagnostics (and with `out_too` its
// standard output) in `log`.
inline pid_t spawn_logged(const std::string& cwd, const std::string& log, bool out_too,
                          std::vector<std::string> argv_s) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_too ? fd : null, 1);
    dup2(fd, 2);
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Small socket buffers, so that a caller who stops reading soon holds up the
// door's output, and with it the copy.
constexpr int kSmallBuf = 4096;

inline int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n))
        throw std::runtime_error("no free port");
    ::close(s);
    return ntohs(a.sin_port);
}

inline char proc_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t p = s.rfind(')');
    return p == std::string::npos || p + 2 >= s.size() ? '?' : s[p + 2];
}

// Whether /proc/net/tcp has a socket in LISTEN state on the port.
inline bool listening(int port) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[8];
    snprintf(want, sizeof want, ":%04X", port);
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream l(line);
        std::string slot, local, remote, state;
        l >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
    return false;
}

// The caller's end of the line.
class Caller {
public:
    explicit Caller(int fd) : fd_(fd) {}
    ~Caller() { hang_up(); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) throw std::runtime_error("send failed");
            done += size_t(w);
        }
    }

    // Reads until `needle` has arrived at or after offset `from` (true) or the
    // door closes the line (false).
    bool read_until(const std::string& needle, size_t from = 0) {
        while (got.find(needle, from) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }

    // Reads until the door closes the line; false if it stays open.
    bool read_to_end() {
        while (read_some()) {
        }
        return closed_;
    }

    void hang_up() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string got;  // everything received so far

private:
    bool read_some() {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r > 0) {
                got.append(buf, size_t(r));
                return true;
            }
            if (r == 0 || errno != EINTR) {
                closed_ = true;
                return false;
            }
        }
        return false;
    }

    int fd_;
    bool closed_ = false;
};

// socat listening on a free loopback port, starting shelfpull in `cwd` for
// the first connection.
class Bbs {
public:
    // With `connect` false the caller is left to someone else (a telnet client).
    // `args` go on the door's command line, separated by spaces.
    Bbs(const std::string& cwd, Link link, bool connect = true, const std::string& args = "")
        : link_(link), connect_(connect), args_(args), log_(cwd + "/socat.log") {
        // The door outlives socat when a caller hangs up; it must come back to
        // this process to be waited for.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) start(cwd);
        if (pid_ < 0) throw std::runtime_error("socat did not listen");
    }
    ~Bbs() {
        if (door_ > 0 && door_ != pid_) {
            kill(door_, SIGKILL);
            kill(door_, SIGCONT);
            waitpid(door_, nullptr, 0);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Bbs(const Bbs&) = delete;
    Bbs& operator=(const Bbs&) = delete;

    int port() const { return port_; }
    int take_caller() {
        int fd = caller_;
        caller_ = -1;
        return fd;
    }

    // The door's process: socat's own with Link::socket, its child otherwise.
    pid_t door() {
        if (door_ > 0) return door_;
        if (link_ == Link::socket) return door_ = pid_;
        std::string path = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
        for (int i = 0; i < 3000 && door_ <= 0; ++i) {
            std::ifstream f(path);
            if (!(f >> door_)) std::this_thread::sleep_for(10ms);
        }
        return door_;
    }

    // Stops the door where it is, so that nothing moves between a hang-up and
    // the signal that follows it.
    void freeze() {
        pid_t d = door();
        kill(d, SIGSTOP);
        while (proc_state(d) != 'T') std::this_thread::sleep_for(1ms);
    }
    void signal(int sig) { kill(door(), sig); }
    void thaw() { kill(door(), SIGCONT); }

    // Waits for socat to end (it passes on a failing door as status 1).
    int wait_socat() {
        if (socat_status_ < 0) {
            int st = 0;
            waitpid(pid_, &st, 0);
            socat_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            if (link_ == Link::socket) door_status_ = socat_status_;
            pid_ = -1;
        }
        return socat_status_;
    }

    // The door's exit status: waited for here when it outlived socat (it then
    // comes to this process), else as socat logged it when it waited.
    int wait_door() {
        wait_socat();
        if (door_status_ < 0) {
            int st = 0;
            pid_t p;
            while ((p = waitpid(-1, &st, 0)) > 0)
                if (p == door_ || door_ <= 0) door_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            if (door_status_ < 0) door_status_ = logged_status();
        }
        door_ = -1;
        return door_status_;
    }

private:
    // socat -d -d -d logs "waitpid(): child N exited with status S" (or "on
    // signal S") for the child it waits for; -1 when it has not.
    int logged_status() const {
        std::ifstream f(log_);
        std::string line;
        while (std::getline(f, line)) {
            size_t at = line.find("waitpid(): child ");
            if (at == std::string::npos) continue;
            std::istringstream l(line.substr(at + 17));
            long pid = 0;
            std::string exited, how, with;
            int n = -1;
            l >> pid >> exited >> how >> with >> n;
            if (door_ > 0 && pid != door_) continue;
            if (how == "with" && with == "status") return n;
            if (how == "on" && with == "signal") return 128 + n;
        }
        return -1;
    }

    void start(const std::string& cwd) {
        port_ = free_port();
        std::string exec = "EXEC:" + th::bin("shelfpull") + (args_.empty() ? "" : " " + args_);
        if (link_ == Link::socket) exec += ",nofork";
        if (link_ == Link::pty) exec += ",pty,raw,echo=0,setsid,ctty";
        std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,sndbuf=" +
                             std::to_string(kSmallBuf);
        pid_t pid = spawn_logged(cwd, log_, false, {"socat", "-d", "-d", "-d", listen, exec});
        // Go on once socat listens; a socat that could not bind has ended.
        for (int i = 0; i < 3000; ++i) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) return;
            if (!connect_) {
                if (listening(port_)) {
                    pid_ = pid;
                    return;
                }
                std::this_thread::sleep_for(10ms);
                continue;
            }
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSmallBuf, sizeof kSmallBuf);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port_));
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                pid_ = pid;
                caller_ = s;
                return;
            }
            ::close(s);
            std::this_thread::sleep_for(10ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    Link link_;
    bool connect_;
    std::string args_;
    std::string log_;
    int port_ = 0;
    pid_t pid_ = -1, door_ = -1;
    int caller_ = -1;
    int socat_status_ = -1, door_status_ = -1;
};

// A real telnet server in front of the door, started inetd-style for each
// connection: systemd-socket-activate listens and hands the accepted socket
// to telnetd, which runs shelfpull on a pseudo-terminal in `cwd`.
class Telnetd {
public:
    explicit Telnetd(const std::string& cwd) : log_(cwd + "/telnetd.log") {
        for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) start(cwd);
        if (pid_ < 0) throw std::runtime_error("telnetd did not listen");
    }
    ~Telnetd() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Telnetd(const Telnetd&) = delete;
    Telnetd& operator=(const Telnetd&) = delete;
    int port() const { return port_; }
    std::string log() const { return th::read_file(log_); }

private:
    void start(const std::string& cwd) {
        port_ = free_port();
        std::string listen = "127.0.0.1:" + std::to_string(port_), door = th::bin("shelfpull");
        pid_t pid = spawn_logged(cwd, log_, true,
                                 {"systemd-socket-activate", "--inetd", "-a", "-l", listen, "/usr/sbin/telnetd", "-h",
                                  "-E", door});
        for (int i = 0; i < 3000; ++i) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) return;  // the port was taken
            if (listening(port_)) {
                pid_ = pid;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::string log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The two listings as the door must leave them, with one line per transfer.
struct Entry {
    std::string name;
    uint64_t size;
};

inline std::vector<std::string> entry_lines(const std::vector<Entry>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries) lines.push_back(th::listing::entry(e.name, e.size));
    return lines;
}

inline std::string files_bbs(const std::vector<Entry>& entries) { return th::listing::bbs(entry_lines(entries)); }
inline std::string files_cbs(const std::vector<Entry>& entries) { return th::listing::cbs(entry_lines(entries)); }

}  // namespace conn
