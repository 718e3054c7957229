// A program's start and end: descriptors, signals, arguments, and what is
// written out before it exits.
#pragma once
#include <csignal>
#include <optional>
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
// then catch_hangup. Where /dev/null cannot take a closed one's place the
// program ends at once with status 1, on record: whatever it opened next
// would be its console.
void startup();

// The current directory as the host named it at startup: programs never
// change it, so paths need not ask again. Before startup, or where it could
// not be read then, the host is asked each time; nullopt when it cannot say.
std::optional<std::string> current_dir();

// --help (or -h) and --version print their text and end the program with status 0;
// every other argument is ignored (a BBS may pass a node number).
void standard_args(int argc, char** argv, const char* program, const char* help);

// A number no other program running now has, for names of its own that
// must not meet another run's.
unsigned long run_id();

// What a layer above must write out before the program ends (its open
// files); called by end_program, the last registered first.
void at_end(void (*f)());

// Runs what at_end registered, flushes the console, exits.
[[noreturn]] void end_program(int status);

}  // namespace dos
