// The caller's console: LF out as CR LF, flushed at the points where a caller
// waits; lines in ending at LF, CR, CR LF or CR NUL; byte 26 ends the input.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dosio.h"
#include "hostcalls.h"

namespace dos::con {

namespace {
int in_fd = 0, out_fd = 1;
std::string outbuf;
char inbuf[4096];
size_t in_pos = 0, in_len = 0;
bool pending_cr = false;  // a LF or NUL right after a CR belongs to that CR
bool in_ended = false;
bool stalled = false;  // the line took nothing after a hang-up
constexpr size_t kOutHold = 16 * 1024;
constexpr size_t kHungUpPiece = 256;
}  // namespace

void use_fds(int in, int out) {
    in_fd = in;
    out_fd = out;
    reset();
}

void reset() {
    outbuf.clear();
    in_pos = in_len = 0;
    pending_cr = in_ended = stalled = false;
}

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
        outbuf.append(s.data(), lf);
        outbuf += "\r\n";
        s.remove_prefix(lf + 1);
    }
    outbuf.append(s);
    if (outbuf.size() >= kOutHold) flush();
}

void line(std::string_view s) {
    out(s);
    out("\n");
}

bool readline(std::string& s, size_t max) {
    flush();
    s.clear();
    bool got = false;
    while (!in_ended) {
        if (in_pos == in_len) {
            if (hangup) break;
            // Wait in bounded steps: a hang-up that lands between the test
            // above and a blocking read would otherwise wait for input forever.
            struct pollfd p = {in_fd, POLLIN, 0};
            int ready = poll(&p, 1, 1000);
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
        char c = inbuf[in_pos++];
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
        if (s.size() < max) s += c;
    }
    if (hangup) in_ended = true;
    return got;
}

}  // namespace dos::con
