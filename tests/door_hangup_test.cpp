// A caller who vanishes: signals during a copy or at a prompt, and a console
// nobody reads any more. The BBS must never be left a half-written file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "harness.h"

using namespace th;

namespace {

// FOO.ZIP on the disc; BIG.DAT only in the map, until a test makes it.
struct HangupDisc : Disc {
    HangupDisc() : Disc({{"FOO.ZIP", 25000}, {"BIG.DAT", kMapOnly}}, 11) {}
};

const std::string foo_entry = "        FOO.ZIP   25000 - Transferred CDROM file ready for download\r\n";

// Sends `sig` once, as soon as the output holds `mark` for the nth time.
std::function<void(pid_t, const std::string&)> signal_at(const std::string& mark, int nth, int sig) {
    auto sent = std::make_shared<bool>(false);
    return [=](pid_t pid, const std::string& out) {
        int seen = 0;
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++seen;
        if (!*sent && seen >= nth) {
            *sent = true;
            kill(pid, sig);
        }
    };
}

}  // namespace

TEST(DoorHangup, signal_during_a_copy_removes_the_partial_file) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        HangupDisc s;
        // Far more progress text than the small output pipe holds: the door
        // cannot finish the copy before the signal, which comes once it starts.
        int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(0, ftruncate(fd, 64 << 20));
        close(fd);
        RunOptions o;
        o.out_pipe_size = 4096;
        o.keep_input_open = true;
        o.on_out = signal_at("Moving file", 2, sig);
        Result r = s.door("foo.zip\rbig.dat\r", o);
        EXPECT_EQ(0, r.status) << sig;
        EXPECT_EQ("", r.err);
        std::string before = screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) +
                             screen::prompt(false) + screen::searching() + screen::moving() + screen::counts(0);
        EXPECT_EQ(before, r.out.substr(0, before.size())) << sig;
        // Then counts, as many as got out, and perhaps the closing blank line: no report.
        std::string rest = r.out.substr(std::min(before.size(), r.out.size()));
        if (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, " \r\n") == 0) rest.resize(rest.size() - 3);
        for (uint64_t k = 10000; !rest.empty(); k += 10000) {
            std::string count = "    " + std::to_string(k) + " bytes transferred\r";
            ASSERT_EQ(count, rest.substr(0, count.size())) << sig;
            rest.erase(0, count.size());
        }
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl)) << sig;
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS")) << sig;
        EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS")) << sig;
    }
}

TEST(DoorHangup, signal_at_a_prompt_ends_the_visit_cleanly) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        HangupDisc s;
        RunOptions o;
        o.keep_input_open = true;  // the door waits for a next name that never comes
        o.on_out = signal_at("Enter next file name", 1, sig);
        Result r = s.door("foo.zip\r", o);
        EXPECT_EQ(0, r.status) << sig;
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                      screen::end(),
                  r.out)
            << sig;
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS")) << sig;
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP")) << sig;
    }
}

namespace {
// Standard output becomes a pipe that nobody reads: every write fails with EPIPE.
void console_gone() {
    int p[2];
    if (pipe(p) != 0) _exit(125);
    close(p[0]);
    dup2(p[1], 1);
    close(p[1]);
}
}  // namespace

TEST(DoorHangup, console_nobody_reads_does_not_stop_the_door) {
    HangupDisc s;
    RunOptions o;
    o.in_child = console_gone;
    Result r = s.door("foo.zip\r\r", o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS"));
    for (const char* arg : {"--help", "--version"}) {
        o.args = {arg};
        EXPECT_EQ(0, s.door("", o).status) << arg;
    }
}

namespace {

// The door on two pipes that the test drives by hand; out[1] is kept so the
// test can stall the line. The constructor returns once the first prompt has
// arrived: the door then waits for a name, its signals caught.
struct Stalled {
    int in[2], out[2];
    pid_t pid;
    // On a socket with the smallest buffer a blocked write can end part-way.
    explicit Stalled(const std::string& cwd, bool socket = false) {
        if (pipe(in) || (socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, out) : pipe(out)))
            throw std::runtime_error("pipe");
        if (socket) {
            int one = 1;
            setsockopt(out[1], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
            setsockopt(out[0], SOL_SOCKET, SO_RCVBUF, &one, sizeof one);
        } else {
            fcntl(out[0], F_SETPIPE_SZ, 4096);
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execl(bin("shelfpull").c_str(), "shelfpull", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        std::string shown, want = screen::start() + screen::prompt(true);
        char b[4096];
        while (shown.size() < want.size()) {
            ssize_t n = read(out[0], b, want.size() - shown.size());
            if (n <= 0) throw std::runtime_error("no prompt");
            shown.append(b, size_t(n));
        }
        if (shown != want) throw std::runtime_error("wrong prompt");
    }
    ~Stalled() {
        for (int fd : {in[1], out[0], out[1]}) close(fd);
    }
    void type(const std::string& s) {
        if (write(in[1], s.data(), s.size()) != ssize_t(s.size())) throw std::runtime_error("type");
    }
    // Whether the door sits in a write to its console (the kernel's view of it).
    bool blocked_writing() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
        std::string nr, fd;
        f >> nr >> fd;
        return nr == std::to_string(SYS_write) && fd == "0x1";
    }
    // The exit status; the wait is a guard only, so a door that never ends
    // fails here instead of hanging the suite.
    int status() {
        int st = 0;
        pid_t done = 0;
        for (int i = 0; i < 2000 && done == 0; ++i) {
            done = waitpid(pid, &st, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

}  // namespace

// A caller whose line has stalled: the console is non-blocking and full, so
// every write says EAGAIN. A signal must still end the visit.
TEST(DoorHangup, signal_ends_a_visit_stuck_on_a_full_console) {
    HangupDisc s;
    Stalled d(s.dir.path());
    int* out = d.out;
    // Now the line stalls: fill the pipe through the door's own (shared) end.
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    while (write(out[1], "x", 1) == 1) {
    }
    ASSERT_EQ(EAGAIN, errno);
    d.type("foo.zip\r");
    kill(d.pid, SIGTERM);
    EXPECT_EQ(0, d.status());
    // Stuck before the copy began, the visit ends with nothing transferred.
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}

// The line stalls in the middle of a copy and the door blocks writing the
// count; a signal then must not leave it blocked with a partial file.
TEST(DoorHangup, signal_while_blocked_on_the_console_mid_copy) {
    for (bool socket : {false, true}) {
        HangupDisc s;
        int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(0, ftruncate(fd, 64 << 20));
        close(fd);
        Stalled d(s.dir.path(), socket);
        d.type("big.dat\r");  // and read nothing more: the counts fill the line
        for (int i = 0; i < 2000 && !d.blocked_writing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(d.blocked_writing()) << socket;
        kill(d.pid, SIGTERM);
        EXPECT_EQ(0, d.status()) << socket;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl)) << socket;
        EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS")) << socket;
    }
}
