// The sysop's record: one line per event in the system log, under the
// program's name. Nothing goes to the caller's screen or to standard error;
// where no log daemon listens, only the record is lost.
#pragma once
#include <syslog.h>

namespace sysrec {

// Once, at the start: `ident` is the program's name.
void open(const char* ident);

// LOG_INFO for a visit's course, LOG_NOTICE for what a caller or signal
// ended, LOG_ERR for a failure with its message.
void note(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sysrec
