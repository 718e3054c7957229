// The system log, caught for real: a datagram socket that the test binds,
// which a program run in its own mount namespace finds at /dev/log.
#pragma once
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace lc {

struct Record {
    std::string ident;
    int priority = -1;  // LOG_ERR ... LOG_INFO; the facility is checked apart
    std::string text;
    bool operator==(const Record& o) const { return ident == o.ident && priority == o.priority && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.ident << ", " << r.priority << ", \"" << r.text << "\"}";
}

class LogCatcher {
public:
    LogCatcher() {
        th::mkdirs(dir_ / "dev");
        th::write_file(dir_ / "dev/null", "");  // the real one is bound over it
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = dir_ / "dev/log";
        if (fd_ < 0 || path.size() >= sizeof a.sun_path) throw std::runtime_error("log socket");
        path.copy(a.sun_path, path.size());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind /dev/log");
    }
    ~LogCatcher() {
        if (fd_ >= 0) close(fd_);
    }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;

    // For RunOptions::in_child: this test's /dev in a mount namespace of the
    // child alone, then `then`.
    std::function<void()> in_child(std::function<void()> then = nullptr) const {
        std::string dev = dir_ / "dev";
        return [dev, then] {
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("/dev/null", (dev + "/null").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0)
                _exit(123);
            if (then) then();
        };
    }

    // Every record that has arrived, in order. Each is checked for the form
    // syslog(3) sends: "<PRI>Mmm dd hh:mm:ss ident[pid]: text", facility user.
    std::vector<Record> take() {
        std::vector<Record> got;
        char buf[8192];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::string m(buf, size_t(n));
            Record r;
            size_t gt = m.find('>');
            size_t colon = m.find(": ", gt);
            size_t bracket = m.rfind('[', colon);
            if (m.empty() || m[0] != '<' || gt == std::string::npos || colon == std::string::npos ||
                bracket == std::string::npos || bracket < gt + 17) {
                got.push_back({"malformed", -1, m});
                continue;
            }
            int pri = std::atoi(m.substr(1, gt - 1).c_str());
            r.priority = (pri >> 3) == 1 ? (pri & 7) : -1000 - pri;  // facility LOG_USER
            r.ident = m.substr(gt + 17, bracket - gt - 17);
            r.text = m.substr(colon + 2);
            got.push_back(r);
        }
        return got;
    }

private:
    th::TempDir dir_;
    int fd_ = -1;
};

}  // namespace lc
