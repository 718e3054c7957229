// printf-style text into a string of whatever length it takes.
#pragma once
#include <cstdarg>
#include <string>

namespace dos {

std::string vstrf(const char* fmt, va_list ap);

}  // namespace dos
