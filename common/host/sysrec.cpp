#include "host/sysrec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/hostcalls.h"

namespace sysrec {

void open(const char* ident) { openlog(ident, LOG_PID, LOG_USER); }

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

void note(int priority, const char* fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string line(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, ap2);
    va_end(ap2);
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

std::string here() {
    char* cwd = dos::host.getcwd(nullptr, 0);
    std::string s = cwd ? cwd : "?";
    std::free(cwd);
    return s;
}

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
