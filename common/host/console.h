// The caller's console.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos::con {

void out(std::string_view s);   // each LF goes out as CR LF
void line(std::string_view s);  // s, then a line end
void flush();
// The same, except while more of the caller's input is at hand: the program
// goes straight on to it, and its screen is written at most every few
// hundredths of a second, as fast as anyone reads it.
void flush_soon();
// One line of input without its end (LF, CR, CR LF or CR NUL); BS and DEL
// erase the byte before them. At most `max` bytes are kept. False at the end
// of the input, with s empty, when the idle or the time limit has run out,
// and at Ctrl-C.
bool readline(std::string& s, size_t max = 4096);
// A read that hears no byte from the caller for this long ends (0: no limit),
// and so does a write the line takes nothing of for this long: the caller
// is then gone (hangup is kStalled).
void idle_limit(unsigned seconds);
bool timed_out();  // the last read ended so
// The visit may last `seconds` from now: a read still waiting then ends.
void time_limit(uint64_t seconds);
bool time_up();  // that time has passed
// What the caller has sent so far, taken without waiting while the program
// works: telnet commands are answered at once, Ctrl-C ends the visit, and
// what was typed waits for the next line.
void hear();
// Ctrl-Z on a terminal (SIGTSTP) ends the input as byte 26 does instead of
// stopping the program; reading or writing its terminal from the background
// never stops it either.
void catch_suspend();
// Whether the screen is a terminal, where a line may be overwritten in place.
bool on_terminal();
// The caller is on this socket, handed over by number, instead of standard
// input and output. False, changing nothing, unless it is a connected
// stream socket: a listening one has no caller on it.
bool use_socket(int fd);
// Tests feed the reader from another descriptor and write to another.
void use_fds(int in, int out);
void reset();

// The line a screen shows as a gap: one space, as the programs always wrote it.
inline constexpr std::string_view kBlankLine = " ";

}  // namespace dos::con
