// A caller who vanishes: signals during a copy or at a prompt, and a console
// nobody reads any more. The BBS must never be left a half-written file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

TEST(DoorHangup, console_nobody_reads_does_not_stop_the_door) {
    Disc s;
    RunOptions o;
    o.drop_output = true;  // every console write fails with EPIPE
    Result r = s.door("foo.zip\r\r", o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS"));
}
