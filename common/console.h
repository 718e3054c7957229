// The caller's console.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace dos::con {

void out(std::string_view s);   // each LF goes out as CR LF
void line(std::string_view s);  // s, then a line end
void flush();
// One line of input without its end (LF, CR, CR LF or CR NUL); BS and DEL
// erase the byte before them. At most `max` bytes are kept. False at the end
// of the input, with s empty, and when the idle limit has run out.
bool readline(std::string& s, size_t max = 4096);
// A read that hears no byte from the caller for this long ends (0: no limit).
void idle_limit(unsigned seconds);
bool timed_out();  // the last read ended so
// Tests feed the reader from another descriptor and write to another.
void use_fds(int in, int out);
void reset();

// The line a screen shows as a gap: one space, as the programs always wrote it.
inline constexpr std::string_view kBlankLine = " ";

}  // namespace dos::con
