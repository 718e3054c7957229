/*
 * Formats in two passes, one to measure and one to fill.
 */
#include "host/format.h"

#include <cstdio>

namespace dos {

std::string vstrf(const char* fmt, va_list ap) {
    va_list again;
    // The first pass uses up ap.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string s(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, again);
    va_end(again);
    return s;
}

}  // namespace dos
