// The caller's console: LF out as CR LF, flushed at the points where a caller
// waits; lines in ending at LF, CR, CR LF or CR NUL, edited by BS and DEL;
// byte 26 ends the input. Telnet commands are taken out of the input and every
// option is refused, since a listener hands the door the raw telnet stream.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "console.h"
#include "hostcalls.h"
#include "program.h"

namespace dos::con {

namespace {
using Clock = std::chrono::steady_clock;

int in_fd = 0, out_fd = 1;
std::string outbuf;
char inbuf[4096];
size_t in_pos = 0, in_len = 0;
bool pending_cr = false;  // a LF or NUL right after a CR belongs to that CR
bool in_ended = false;
bool stalled = false;  // the line took nothing after a hang-up
unsigned idle_s = 0;   // 0: a caller may take as long as they like
bool idled = false;
constexpr size_t kOutHold = 16 * 1024;
constexpr size_t kHungUpPiece = 256;

constexpr unsigned char kSE = 240, kSB = 250, kWILL = 251, kWONT = 252, kDO = 253, kDONT = 254, kIAC = 255;
constexpr char kBS = 8, kDEL = 127;

// Where the reader stands in a telnet command, which may span reads.
enum class Telnet { data, command, option, sub, sub_command };
Telnet tn = Telnet::data;
unsigned char tn_verb = 0;

// Takes one byte of the raw stream; true, with `c` set, for a byte of data.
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
        if (b == kIAC) {
            c = char(b);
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
        // The door offers nothing and wants nothing: the client settles at once.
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
}  // namespace

void use_fds(int in, int out) {
    in_fd = in;
    out_fd = out;
    reset();
}

void reset() {
    outbuf.clear();
    in_pos = in_len = 0;
    pending_cr = in_ended = stalled = idled = false;
    idle_s = 0;
    tn = Telnet::data;
}

void idle_limit(unsigned seconds) { idle_s = seconds; }

bool timed_out() { return idled; }

void flush() {
    size_t done = 0;
    while (done < outbuf.size()) {
        size_t n = outbuf.size() - done;
        if (hangup) {
            // After a hang-up the door must not wait on the caller for long:
            // a blocked write would keep it from its files. So write only
            // when the line takes bytes, in pieces too small to block part-way,
            // and once it has stalled, write nothing more.
            struct pollfd p = {out_fd, POLLOUT, 0};
            if (stalled || poll(&p, 1, 250) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                stalled = true;
                break;
            }
            n = std::min(n, kHungUpPiece);
        }
        ssize_t r = host.write(out_fd, outbuf.data() + done, n);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && errno == EAGAIN && !hangup) {
            struct pollfd p = {out_fd, POLLOUT, 0};  // a stalled caller is waited for
            poll(&p, 1, 1000);
        } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            // a signal, perhaps the hang-up: looked at again above
        } else {
            break;  // the caller has gone; nothing more can reach them
        }
    }
    outbuf.clear();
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

bool readline(std::string& s, size_t max) {
    flush();
    s.clear();
    size_t typed = 0;  // the line's length, including what did not fit in `max`
    bool got = false;
    bool heard = true;  // a byte of data since the idle clock was last set
    Clock::time_point deadline;
    while (!in_ended) {
        if (in_pos == in_len) {
            if (hangup) break;
            if (!outbuf.empty()) flush();  // telnet replies, while the client waits for them
            int wait_ms = 1000;
            if (idle_s) {
                Clock::time_point now = Clock::now();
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
            // Wait in bounded steps: a hang-up that lands between the test
            // above and a blocking read would otherwise wait for input forever.
            struct pollfd p = {in_fd, POLLIN, 0};
            int ready = poll(&p, 1, wait_ms);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            ssize_t r = host.read(in_fd, inbuf, sizeof inbuf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                in_ended = true;
                break;
            }
            in_pos = 0;
            in_len = static_cast<size_t>(r);
        }
        char c;
        if (!from_telnet(static_cast<unsigned char>(inbuf[in_pos++]), c)) continue;
        heard = true;  // telnet commands come from the client program, data from the caller
        if (pending_cr) {
            pending_cr = false;
            if (c == '\n' || c == '\0') continue;
        }
        if (c == 26) {
            in_ended = true;
            break;
        }
        if (c == '\r') {
            pending_cr = true;
            return true;
        }
        if (c == '\n') return true;
        got = true;
        if (c == kBS || c == kDEL) {
            if (typed > 0 && --typed < s.size()) s.pop_back();
            continue;
        }
        if (typed++ < max) s += c;
    }
    if (hangup) in_ended = true;
    return got;
}

}  // namespace dos::con
