// A caller who vanishes: signals during a copy or at a prompt, and a console
// nobody reads any more. The BBS must never be left a half-written file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "harness.h"

using namespace th;

namespace {

struct Disc : Site {
    std::string foo = random_bytes(25000, 11);
    Disc() {
        write_file(disc + "/FOO.ZIP", foo);
        map("*D:\\\nFOO.ZIP\nBIG.DAT\n");
    }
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
    for (int sig : {SIGTERM, SIGHUP}) {
        Disc s;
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
                             screen::prompt(false) + screen::searching() +
                             "Moving file to BBS harddisk, please wait.....\r\n    0 bytes transferred\r";
        EXPECT_EQ(before, r.out.substr(0, before.size())) << sig;
        EXPECT_EQ(" bytes transferred\r \r\n", r.out.substr(r.out.size() - 22)) << sig;
        EXPECT_EQ(std::string::npos, r.out.find("BIG.DAT     file size")) << sig;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl)) << sig;
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS")) << sig;
        EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS")) << sig;
    }
}

TEST(DoorHangup, signal_at_a_prompt_ends_the_visit_cleanly) {
    for (int sig : {SIGTERM, SIGHUP}) {
        Disc s;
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
    Disc s;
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

// A caller whose line has stalled: the console is non-blocking and full, so
// every write says EAGAIN. A signal must still end the visit.
TEST(DoorHangup, signal_ends_a_visit_stuck_on_a_full_console) {
    Disc s;
    int in[2], out[2];
    ASSERT_EQ(0, pipe(in));
    ASSERT_EQ(0, pipe(out));
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        if (chdir(s.dir.path().c_str()) != 0) _exit(126);
        execl(bin("shelfpull").c_str(), "shelfpull", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // The first prompt shows the door is waiting for a name, its signals caught.
    std::string shown, want = screen::start() + screen::prompt(true);
    char b[4096];
    while (shown.size() < want.size()) {
        ssize_t n = read(out[0], b, want.size() - shown.size());
        ASSERT_GT(n, 0);
        shown.append(b, size_t(n));
    }
    EXPECT_EQ(want, shown);
    // Now the line stalls: fill the pipe through the door's own (shared) end.
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    while (write(out[1], "x", 1) == 1) {
    }
    ASSERT_EQ(EAGAIN, errno);
    ASSERT_EQ(ssize_t(9), write(in[1], "foo.zip\r", 9));
    kill(pid, SIGTERM);
    int st = 0;
    pid_t done = 0;
    // Guard only: a door that never ends fails here instead of hanging the suite.
    for (int i = 0; i < 3000 && done == 0; ++i) {
        done = waitpid(pid, &st, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    EXPECT_NE(0, done) << "the door did not end";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    for (int fd : {in[1], out[0], out[1]}) close(fd);
    // Stuck before the copy began, the visit ends with nothing transferred.
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}
