/*
 * Sends printf-style events to the system log and makes byte strings and the working directory
 * printable.
 */
#include "sysrec.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sysrec {

// openlog keeps the pointer, so ident must outlive all logging.
void open(const char* ident) { openlog(ident, LOG_PID, LOG_USER); }

void note(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

// max counts input bytes; an escaped one grows to four characters, newline to \x0A.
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

std::string here() {
    // getcwd allocates the buffer here; on failure free gets null, which is harmless.
    char* cwd = getcwd(nullptr, 0);
    std::string s = cwd ? cwd : "?";
    std::free(cwd);
    return s;
}

}  // namespace sysrec
