// The sysop's record: one line per event in the system log, under the
// program's name. Nothing goes to the caller's screen or to standard error;
// where no log daemon listens, only the record is lost. Whatever a line
// holds (a caller's name, a host path, a pattern), no control byte reaches
// the log: the record shows each as \xNN.
#pragma once
#include <syslog.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace sysrec {

// Once, at the start: `ident` is the program's name (null: the name it was
// started under).
void open(const char* ident);

// LOG_INFO for a visit's course, LOG_NOTICE for what a caller or signal
// ended, LOG_ERR for a failure with its message. Control bytes and bytes
// of 0x80 and above in the line go out as \xNN.
void note(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Whether a line noted now reaches the log: one that costs the host calls
// to put together need not be made where nobody keeps it.
bool heard();

// A run whose every end is one record (a visit of the door) gives the text
// that record ends with; a failure's record, made in the host layer, then
// ends with it too. ending() is "" until then.
void end_with(std::string (*text)());
std::string ending();

// Text a caller typed, cut for one log line: no more than `max` of its
// bytes, then "..." when there were more.
std::string shown(std::string_view s, size_t max = 80);

// The current directory, which tells the sysop which site a record is from.
std::string here();

// The caller's address when standard input is a network socket
// ("192.0.2.7:1024", "[2001:db8::7]:1024"); empty for anything else.
std::string peer();

}  // namespace sysrec
