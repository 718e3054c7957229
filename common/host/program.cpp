#include "host/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/hostcalls.h"
#include "host/sysrec.h"

namespace dos {

namespace {

std::vector<void (*)()>& end_calls() {
    static std::vector<void (*)()> v;
    return v;
}

void on_hangup(int sig) { hangup = sig; }

std::string started_in;
bool started_known = false;

}  // namespace

void at_end(void (*f)()) { end_calls().push_back(f); }

void end_program(int status) {
    for (auto it = end_calls().rbegin(); it != end_calls().rend(); ++it) (*it)();
    con::flush();
    _exit(status);
}

volatile std::sig_atomic_t hangup = 0;

void catch_hangup() {
    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a read waiting on the caller must return
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A caller's Ctrl-C and Ctrl-\ on a terminal in cooked mode.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file size limit (a BBS may start doors under ulimit -f) must show as
    // a failed write, which the copy handles, not kill the door mid-file.
    signal(SIGXFSZ, SIG_IGN);
}

void startup() {
    // A launcher that closed 0, 1 or 2 would make the next file opened the
    // console: a caller's screen written into CDROM.MAP, say.
    // One look at all three: a closed one shows as POLLNVAL.
    struct pollfd look[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool looked = host.poll(look, 3, 0) >= 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (looked ? !(look[fd].revents & POLLNVAL) : host.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        int n = host.open("/dev/null", O_RDWR, 0);
        if (n == fd) continue;
        if (n < 0 || host.dup2(n, fd) != fd) {
            int err = errno;
            sysrec::open(nullptr);
            sysrec::note(LOG_ERR, "descriptor %d is closed and /dev/null cannot take its place: %s", fd,
                         std::strerror(err));
            _exit(1);
        }
        host.close(n);
    }
    catch_hangup();
    if (std::optional<std::string> at = current_dir()) {
        started_in = std::move(*at);
        started_known = true;
    }
}

std::optional<std::string> current_dir() {
    if (started_known) return started_in;
    char* cwd = host.getcwd(nullptr, 0);
    if (!cwd) return std::nullopt;
    std::string s = cwd;
    std::free(cwd);
    return s;
}

const char* signame(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case kCtrlC: return "the caller's Ctrl-C";
    case kStalled: return "a caller who read nothing";
    }
    return "a signal";
}

void standard_args(int argc, char** argv, const char* program, const char* help) {
    for (int i = 1; i < argc; ++i) {
        // -h is what a sysop tries first; it must never start a dialog.
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            con::out(help);
            end_program(0);
        }
        if (!std::strcmp(argv[i], "--version")) {
            con::line(std::string(program) + " " SHELF_VERSION);
            end_program(0);
        }
    }
}

unsigned long run_id() { return static_cast<unsigned long>(getpid()); }

}  // namespace dos
