#include "host/sysrec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sysrec {

void open(const char* ident) { openlog(ident, LOG_PID, LOG_USER); }

void note(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

namespace {
std::string (*end_text)() = nullptr;
}

void end_with(std::string (*text)()) { end_text = text; }

std::string ending() { return end_text ? end_text() : std::string(); }

std::string shown(std::string_view s, size_t max) {
    std::string o;
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            o += hex;
        } else {
            o += char(c);
        }
    }
    if (s.size() > max) o += "...";
    return o;
}

std::string path(std::string_view s) { return shown(s, s.size()); }

std::string here() {
    char* cwd = getcwd(nullptr, 0);
    std::string s = cwd ? path(cwd) : "?";
    std::free(cwd);
    return s;
}

std::string peer(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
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
