#include "host/sysrec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/format.h"
#include "host/hostcalls.h"
#include "host/program.h"

namespace sysrec {

namespace {

// Where no daemon listens, the C library would try to reach it again for
// every line: a socket, a connect and a close each time. So it is asked
// once, and again only after a while, in case one has come up since.
constexpr time_t kAskAgainSeconds = 10;
bool listening = true;
time_t asked = 0;

bool daemon_listens() {
    time_t now = time(nullptr);
    if (listening || now - asked < kAskAgainSeconds) return listening;
    asked = now;
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return listening = true;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, _PATH_LOG, sizeof a.sun_path - 1);
    // Only a missing socket, or one nobody reads, is a daemon that is not there.
    listening = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || (errno != ENOENT && errno != ECONNREFUSED);
    close(s);
    return listening;
}

}  // namespace

void open(const char* ident) {
    openlog(ident, LOG_PID, LOG_USER);
    listening = false;
    asked = time(nullptr) - kAskAgainSeconds;
    daemon_listens();
}

namespace {

// The line as the log may hold it.
std::string escaped(std::string_view s) {
    std::string o;
    o.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            o += hex;
        } else {
            o += char(c);
        }
    }
    return o;
}

}  // namespace

bool heard() { return daemon_listens(); }

void note(int priority, const char* fmt, ...) {
    if (!daemon_listens()) return;
    va_list ap;
    va_start(ap, fmt);
    std::string line = dos::vstrf(fmt, ap);
    va_end(ap);
    syslog(priority, "%s", escaped(line).c_str());
}

namespace {
std::string (*end_text)() = nullptr;
}

void end_with(std::string (*text)()) { end_text = text; }

std::string ending() { return end_text ? end_text() : std::string(); }

std::string shown(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    return std::string(s.substr(0, max)) + "...";
}

std::string here() { return dos::current_dir().value_or("?"); }

std::string peer() {
    const int fd = STDIN_FILENO;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (dos::host.getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        // A listener on every address gets IPv4 callers as ::ffff:a.b.c.d.
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
            return std::string(text) + ":" + std::to_string(ntohs(a->sin6_port));
        }
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return "";
}

}  // namespace sysrec
