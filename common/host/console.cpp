// The caller's console: LF out as CR LF, flushed at the points where a caller
// waits; lines in ending at LF, CR, CR LF or CR NUL, edited by BS and DEL;
// byte 26 ends the input. Telnet commands are taken out of the input and every
// option is refused, since a listener hands the door the raw telnet stream.
// Ctrl-C, as a byte or as telnet's interrupt, ends the visit as a hang-up
// does; a write the line will not take for the idle time does the same.
// On a terminal whose echo is off the reader echoes the line as it is typed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "host/console.h"
#include "host/hostcalls.h"
#include "host/program.h"

namespace dos::con {

namespace {
using Clock = std::chrono::steady_clock;

int in_fd = 0, out_fd = 1;
std::string outbuf;
char inbuf[4096];
size_t in_pos = 0, in_len = 0;  // raw bytes read and not yet decoded
std::string typed;              // the caller's bytes taken while the program worked
size_t typed_pos = 0;
bool pending_cr = false;  // a LF or NUL right after a CR belongs to that CR
bool no_more_reads = false;
bool stalled = false;  // the line took nothing after a hang-up
unsigned idle_s = 0;   // 0: a caller may take as long as they like
bool idled = false;
bool limited = false;  // the visit has a time limit, ending at limit_end
// What the caller's line is, asked once: a write to a file or to a device
// that is no terminal never waits, and a socket can be offered bytes
// without waiting.
enum class Line { unknown, never_waits, socket, other };
Line line_is = Line::unknown;
int in_terminal = -1;  // whether in_fd is one, once asked
int out_terminal = -1;  // the same of out_fd
Clock::time_point limit_end;
Clock::time_point flushed;  // when the screen was last written
// How long the screen may lag behind a program working through typed-ahead lines.
constexpr auto kSoon = std::chrono::milliseconds(20);
volatile std::sig_atomic_t suspended = 0;  // Ctrl-Z on a terminal
constexpr size_t kOutHold = 16 * 1024;
constexpr size_t kHungUpPiece = 256;
// Type-ahead beyond this stays unread until a line takes it.
constexpr size_t kTypeAhead = 16 * 1024;
// A blocked write wakes this often to look at the clock and for a hang-up.
constexpr long kWriteTickUs = 250 * 1000;
// Past the time limit a caller who still reads gets the door's last lines
// for this long, and never longer.
constexpr auto kLastLinesGrace = std::chrono::seconds(5);

constexpr unsigned char kSE = 240, kIP = 244, kSB = 250, kWILL = 251, kWONT = 252, kDO = 253, kDONT = 254,
                        kIAC = 255, kSUSP = 237;
constexpr char kBS = 8, kDEL = 127, kCtrlCKey = 3, kCtrlZKey = 26;

// Where the reader stands in a telnet command, which may span reads.
enum class Telnet { data, command, option, sub, sub_command };
Telnet tn = Telnet::data;
unsigned char tn_verb = 0;
bool telnet_client = false;  // it echoes for itself

// Takes one byte of the raw stream; true, with `c` set, for a byte of data.
// A client's interrupt and suspend keys arrive as the bytes a raw client
// sends for them.
bool from_telnet(unsigned char b, char& c) {
    switch (tn) {
    case Telnet::data:
        if (b == kIAC) {
            tn = Telnet::command;
            return false;
        }
        c = char(b);
        return true;
    case Telnet::command:
        tn = Telnet::data;
        if (b != kIAC) telnet_client = true;
        if (b == kIAC || b == kIP || b == kSUSP) {
            c = b == kIAC ? char(b) : b == kIP ? kCtrlCKey : kCtrlZKey;
            return true;
        }
        if (b >= kWILL) {
            tn_verb = b;
            tn = Telnet::option;
        } else if (b == kSB) {
            tn = Telnet::sub;
        }
        return false;  // NOP, AYT, GA and the like ask nothing of a door
    case Telnet::option:
        tn = Telnet::data;
        // The door offers nothing and wants nothing: the client settles at
        // once. A refused DO TIMING-MARK is the mark a client waits for.
        if (tn_verb == kDO || tn_verb == kWILL) {
            const char reply[3] = {char(kIAC), char(tn_verb == kDO ? kWONT : kDONT), char(b)};
            outbuf.append(reply, 3);
        }
        return false;
    case Telnet::sub:
        if (b == kIAC) tn = Telnet::sub_command;
        return false;
    case Telnet::sub_command:
        if (b == kSE) {
            tn = Telnet::data;
        } else if (b == kIAC) {
            tn = Telnet::sub;
        } else {
            // A command inside a subnegotiation ends it and counts as itself.
            tn = Telnet::command;
            return from_telnet(b, c);
        }
        return false;
    }
    return false;
}

// Output bytes as data: a 255 would start a command at a telnet client.
void put(std::string_view s) {
    for (size_t ff; (ff = s.find(char(kIAC))) != std::string_view::npos; s.remove_prefix(ff + 1)) {
        outbuf.append(s.data(), ff + 1);
        outbuf += char(kIAC);
    }
    outbuf.append(s);
}

// One read of whatever has come, waiting at most `wait_ms`; false when
// nothing came.
bool read_raw(int wait_ms) {
    if (suspended) no_more_reads = true;
    if (no_more_reads || in_pos < in_len) return false;
    struct pollfd p = {in_fd, POLLIN, 0};
    int ready = host.poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) no_more_reads = true;  // a line that cannot be waited on is gone
    if (ready <= 0) return false;
    ssize_t r = host.read(in_fd, inbuf, sizeof inbuf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (r <= 0) {
        no_more_reads = true;  // the end of the input, or a read the line refuses (EIO from the background)
        return false;
    }
    in_pos = 0;
    in_len = size_t(r);
    return true;
}

// After the key that ends the input or the visit nothing more is read as
// data, but the telnet commands that came with it are still answered: a
// client shows nothing more until its timing mark is.
void end_input() {
    for (int reads = 0; reads < 16; ++reads) {
        char c;
        while (in_pos < in_len) from_telnet(static_cast<unsigned char>(inbuf[in_pos++]), c);
        if (!read_raw(0)) break;
    }
    no_more_reads = true;
}

// The next byte the caller typed, decoded from what was read; -1 when none
// is at hand. Ctrl-C ends the visit as on SIGINT, and what was typed ahead
// goes, as a terminal drops it.
int decode() {
    while (in_pos < in_len) {
        char c;
        if (!from_telnet(static_cast<unsigned char>(inbuf[in_pos++]), c)) continue;
        if (c == kCtrlCKey) {
            if (!hangup) hangup = kCtrlC;
            typed.clear();
            typed_pos = 0;
            pending_cr = false;
        }
        if (c == kCtrlCKey || c == kCtrlZKey) {
            end_input();
            return -1;
        }
        return static_cast<unsigned char>(c);
    }
    return -1;
}

// The next byte for a line: what was typed ahead first.
int next_byte() {
    if (typed_pos < typed.size()) return static_cast<unsigned char>(typed[typed_pos++]);
    return decode();
}

void on_tick(int) {}
void on_suspend(int) { suspended = 1; }

// While a write may block: a signal now and then, so that the write returns
// to look at the clock (and at a hang-up that came just before it).
void tick(bool on) {
    static bool installed = false;
    if (on && !installed) {
        struct sigaction sa {};
        sa.sa_handler = on_tick;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the write must return
        sigaction(SIGALRM, &sa, nullptr);
        installed = true;
    }
    struct itimerval t {};
    if (on) t.it_value.tv_usec = t.it_interval.tv_usec = kWriteTickUs;
    setitimer(ITIMER_REAL, &t, nullptr);
}
}  // namespace

bool use_socket(int fd) {
    struct stat st;
    int type = 0, listening = 1;
    socklen_t len = sizeof type, len2 = sizeof listening;
    if (fd < 0 || host.fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len2) != 0 || listening)
        return false;
    if (host.dup2(fd, 0) != 0 || host.dup2(fd, 1) != 1) return false;
    if (fd > 2) host.close(fd);
    line_is = Line::unknown;  // the line is another file now
    in_terminal = out_terminal = -1;
    return true;
}

bool on_terminal() {
    if (out_terminal < 0) out_terminal = isatty(out_fd) == 1;
    return out_terminal;
}

namespace {
// A line that is no terminal never becomes one.
bool in_on_terminal() {
    if (in_terminal < 0) in_terminal = isatty(in_fd) == 1;
    return in_terminal;
}
}  // namespace

void use_fds(int in, int out) {
    in_fd = in;
    out_fd = out;
    reset();
}

void reset() {
    outbuf.clear();
    in_pos = in_len = 0;
    typed.clear();
    typed_pos = 0;
    pending_cr = no_more_reads = stalled = idled = limited = telnet_client = false;
    line_is = Line::unknown;
    in_terminal = out_terminal = -1;
    suspended = 0;
    idle_s = 0;
    tn = Telnet::data;
}

void idle_limit(unsigned seconds) { idle_s = seconds; }

bool timed_out() { return idled; }

void time_limit(uint64_t seconds) {
    limited = true;
    // Past any visit, and far from the clock's own end.
    limit_end = Clock::now() + std::chrono::seconds(std::min<uint64_t>(seconds, uint64_t(1) << 32));
}

bool time_up() { return limited && Clock::now() >= limit_end; }

void catch_suspend() {
    struct sigaction sa {};
    sa.sa_handler = on_suspend;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // a read waiting on the caller must return
    sigaction(SIGTSTP, &sa, nullptr);
    // Only a terminal stops a job of its background that reads or writes it.
    if (!in_on_terminal() && !on_terminal()) return;
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
}

void flush() {
    size_t done = 0;
    // Past the caller's time the door must not wait on the line either: a
    // caller who reads a little now and then would hold it for ever.
    bool over = time_up();
    // A caller who takes nothing for the idle time is gone.
    bool timed = (idle_s > 0 || limited) && !hangup && !over && !outbuf.empty();
    Clock::time_point moved = Clock::now();
    if (timed && line_is == Line::unknown) {
        struct stat st;
        line_is = Line::other;
        if (host.fstat(out_fd, &st) == 0) {
            if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !on_terminal()))
                line_is = Line::never_waits;
            else if (S_ISSOCK(st.st_mode))
                line_is = Line::socket;
        }
    }
    if (timed && line_is == Line::never_waits) timed = false;
    // What the socket takes at once needs no tick; only the rest may wait.
    while (timed && line_is == Line::socket && done < outbuf.size()) {
        ssize_t r = host.send(out_fd, outbuf.data() + done, outbuf.size() - done, MSG_DONTWAIT);
        if (r > 0) {
            done += size_t(r);
            moved = Clock::now();
        } else if (!(r < 0 && errno == EINTR)) {
            break;
        }
    }
    if (done == outbuf.size()) timed = false;
    if (timed) tick(true);
    while (done < outbuf.size()) {
        size_t n = outbuf.size() - done;
        if (hangup || over) {
            if (timed) tick(timed = false);
            // After a hang-up the door must not wait on the caller for long:
            // a blocked write would keep it from its files. So write only
            // when the line takes bytes, in pieces too small to block part-way,
            // and once it has stalled, write nothing more.
            int wait_ms = 250;
            if (!hangup)
                wait_ms = int(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(limit_end + kLastLinesGrace - Clock::now())
                           .count()));
            struct pollfd p = {out_fd, POLLOUT, 0};
            if (stalled || host.poll(&p, 1, wait_ms) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                stalled = true;
                break;
            }
            n = std::min(n, kHungUpPiece);
        }
        ssize_t r = host.write(out_fd, outbuf.data() + done, n);
        if (r > 0) {
            done += static_cast<size_t>(r);
            if (timed) moved = Clock::now();
            continue;
        }
        if (r < 0 && errno == EAGAIN && !hangup) {
            struct pollfd p = {out_fd, POLLOUT, 0};  // a stalled caller is waited for
            host.poll(&p, 1, 1000);
        } else if (!(r < 0 && (errno == EINTR || errno == EAGAIN))) {
            break;  // the caller has gone; nothing more can reach them
        }
        // A signal, perhaps the hang-up (looked at again above), or the tick.
        if (timed && !hangup && idle_s > 0 && Clock::now() - moved >= std::chrono::seconds(idle_s)) {
            hangup = kStalled;
            stalled = true;
            break;
        }
        // Bytes that trickle out move the idle clock, never the time limit.
        if (timed && !hangup && time_up()) over = true;
    }
    if (timed) tick(false);
    outbuf.clear();
    flushed = Clock::now();
}

void flush_soon() {
    const bool typed_ahead = in_pos < in_len || typed_pos < typed.size();
    if (!typed_ahead || hangup || Clock::now() - flushed >= kSoon) flush();
}

void out(std::string_view s) {
    for (;;) {
        size_t lf = s.find('\n');
        if (lf == std::string_view::npos) break;
        put(s.substr(0, lf));
        outbuf += "\r\n";
        s.remove_prefix(lf + 1);
    }
    put(s);
    if (outbuf.size() >= kOutHold) flush();
}

void line(std::string_view s) {
    out(s);
    out("\n");
}

void hear() {
    if (hangup) return;
    // Kept whole until the lines have taken all of it: no bytes move.
    if (typed_pos == typed.size()) {
        typed.clear();
        typed_pos = 0;
    }
    // One read at most: a caller who floods the line must not hold up the work.
    for (bool read = false;;) {
        while (in_pos < in_len && typed.size() < kTypeAhead) {
            int c = decode();
            if (c < 0) break;
            typed += char(c);
        }
        if (hangup || read || in_pos < in_len || typed.size() >= kTypeAhead) return;
        read = true;
        if (!read_raw(0)) return;
    }
}

namespace {

// A BBS that relays its caller on a terminal in raw mode: the caller sees
// only what the door echoes. A cooked terminal echoes for itself.
bool echo_off() {
    // A terminal's echo may be turned at any time.
    struct termios t;
    return in_on_terminal() && tcgetattr(in_fd, &t) == 0 && !(t.c_lflag & ECHO);
}

bool shown_as_typed(char c) { return c >= 32 && c < 127; }

}  // namespace

bool readline(std::string& s, size_t max) {
    // What is to be shown goes out before the read waits (below); a line
    // already typed ahead is taken first, and the prompt goes with what follows.
    s.clear();
    // A telnet client echoes for itself too; its first command may come
    // while this line is being read.
    const bool raw = echo_off();
    auto echo = [&](std::string_view e) {
        if (raw && !telnet_client) put(e);
    };
    size_t typed_n = 0;  // the line's length, including what did not fit in `max`
    bool got = false;
    bool heard = true;  // a byte of data since the idle clock was last set
    Clock::time_point deadline;
    for (;;) {
        int b = next_byte();
        if (b < 0) {
            if (hangup || no_more_reads) break;
            if (!outbuf.empty()) flush();  // telnet replies, while the client waits for them
            int wait_ms = 1000;
            Clock::time_point now = Clock::now();
            if (idle_s) {
                if (heard) deadline = now + std::chrono::seconds(idle_s);
                heard = false;
                if (now >= deadline) {
                    idled = true;
                    s.clear();
                    return false;
                }
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                wait_ms = int(std::min<decltype(left)>(wait_ms, left));
            }
            if (limited) {
                if (now >= limit_end) {
                    s.clear();
                    return false;
                }
                auto left = std::chrono::ceil<std::chrono::milliseconds>(limit_end - now).count();
                wait_ms = int(std::min<decltype(left)>(wait_ms, left));
            }
            // Wait in bounded steps: a hang-up that lands between the test
            // above and a blocking read would otherwise wait for input forever.
            read_raw(wait_ms);
            continue;
        }
        char c = char(b);
        if (pending_cr) {
            pending_cr = false;
            if (c == '\n' || c == '\0') continue;
        }
        if (c == '\r' || c == '\n') {
            pending_cr = c == '\r';
            echo("\r\n");
            return true;
        }
        got = true;
        // Only what the caller's line becomes moves the idle clock: telnet
        // commands come from the client program, and a NUL or an erase on an
        // empty line is what a keep-alive sends.
        if (c == kBS || c == kDEL) {
            if (typed_n == 0) continue;
            heard = true;
            if (--typed_n < s.size()) {
                if (shown_as_typed(s.back())) echo("\b \b");
                s.pop_back();
            }
            continue;
        }
        if (typed_n++ < max) {
            if (c != '\0') heard = true;
            s += c;
            if (shown_as_typed(c)) echo(std::string_view(&c, 1));
        }
    }
    if (hangup) no_more_reads = true;
    if (hangup == kCtrlC) {
        s.clear();  // the line goes with the key, as a terminal drops it
        return false;
    }
    return got;
}

}  // namespace dos::con
