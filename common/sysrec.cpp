#include "sysrec.h"

#include <cstdarg>

namespace sysrec {

void open(const char* ident) { openlog(ident, LOG_PID, LOG_USER); }

void note(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}

}  // namespace sysrec
