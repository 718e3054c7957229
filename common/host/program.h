// A program's start and end: descriptors, signals, arguments, and the one way
// to fail.
#pragma once
#include <csignal>
#include <string>

namespace dos {

// SIGHUP, SIGTERM, SIGINT and SIGQUIT set this to their number; SIGPIPE and
// SIGXFSZ are ignored. The caller's own line sets it too, to a value that
// is no signal.
extern volatile std::sig_atomic_t hangup;
constexpr int kCtrlC = -1;    // byte 3 or telnet's interrupt, as SIGINT on a terminal
constexpr int kStalled = -2;  // a write the line took nothing of for the idle time
void catch_hangup();
const char* signame(int sig);  // "SIGHUP" ..., and what the line did

// First thing in every program: /dev/null on a closed descriptor 0, 1 or 2,
// then catch_hangup.
void startup();

// --help (or -h) and --version print their text and end the program with status 0;
// every other argument is ignored (a BBS may pass a node number).
void standard_args(int argc, char** argv, const char* program, const char* help);

// Writes out and closes every stream still open, flushes the console, exits.
[[noreturn]] void end_program(int status);

// The end of a run that failed: the message on the screen, the same message
// at err in the record with the host path of the file it concerns, status 0.
[[noreturn]] void fail(const std::string& message, const std::string& path);

}  // namespace dos
