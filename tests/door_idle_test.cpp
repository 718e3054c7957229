// A caller who stops answering: behind a listener nothing else ends a silent
// line, and while one visit holds the download directory the next caller
// waits. --idle SECONDS ends such a visit as an empty answer does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "harness.h"

using namespace th;
using namespace std::chrono_literals;

namespace {

// FOO.ZIP on the disc; BIG.DAT in the map, made by the test that needs it.
struct IdleDisc : Disc {
    IdleDisc() : Disc({{"FOO.ZIP", 25000}, {"BIG.DAT", kMapOnly}}) {}
};

const std::vector<std::string> idle2 = {"--idle", "2"};
const std::string told = "No answer for 2 seconds, returning to BBS\r\n";
const std::string foo_entry = listing::entry("FOO.ZIP", 25000);

}  // namespace

TEST(DoorIdle, silent_caller_is_told_and_the_visit_ends_as_after_an_empty_answer) {
    for (bool fetched_first : {false, true}) {
        SCOPED_TRACE(fetched_first ? "after a fetch" : "at the first prompt");
        IdleDisc s;
        Live door("shelfpull", s.dir.path(), idle2);
        std::string want = screen::start() + screen::prompt(true);
        if (fetched_first) {
            door.type("foo.zip\r");
            want += screen::transfer("FOO.ZIP", 25000) + screen::prompt(false);
        }
        Result r = door.finish();  // the line stays open and silent
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(want + told + screen::end(), r.out);
        std::vector<std::string> entries;
        if (fetched_first) entries.push_back(foo_entry);
        EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
    }
}

// A client's keep-alive (IAC NOP, a lone NUL, an erase on an empty line)
// is no answer from the caller; a caller who types slowly is one.
TEST(DoorIdle, telnet_commands_do_not_hold_the_door_but_typing_does) {
    IdleDisc s;
    for (const std::string& keepalive_bytes : {std::string("\xff\xf1"), std::string(1, '\0'), std::string("\b"),
                                              std::string("\x7f")}) {
        SCOPED_TRACE(testing::PrintToString(keepalive_bytes));
        Live door("shelfpull", s.dir.path(), idle2);
        std::atomic<bool> done{false};
        std::thread keepalive([&] {
            while (!done && door.type(keepalive_bytes)) std::this_thread::sleep_for(200ms);
        });
        Result r = door.finish();
        done = true;
        keepalive.join();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + told + screen::end(), r.out);
    }
    {
        Live door("shelfpull", s.dir.path(), idle2);
        ASSERT_TRUE(door.wait_for(screen::prompt(true)));
        for (char c : std::string("foo.zip\r")) {  // a key every half second: four seconds in all
            std::this_thread::sleep_for(500ms);
            door.type(std::string(1, c));
        }
        ASSERT_TRUE(door.wait_for(screen::prompt(false)));
        door.type("\r");
        Result r = door.finish();
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                      screen::end(),
                  r.out);
    }
}

// A caller on a slow line: the counts fill it and hold the copy up for
// longer than the limit, but the line keeps taking bytes, so the caller is
// there; the next prompt still gets its full time.
TEST(DoorIdle, time_spent_copying_does_not_count) {
    IdleDisc s;
    const uint64_t size = 48 << 20;  // 150 KB of counts; the pipe holds 64 KiB
    int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(0, ftruncate(fd, off_t(size)));
    close(fd);
    Live door("shelfpull", s.dir.path(), idle2);
    ASSERT_TRUE(door.wait_for(screen::prompt(true)));
    door.type("big.dat\r");
    // 4 KiB every half second for three seconds, then all of it.
    for (int i = 0; i < 6; ++i) {
        door.read_upto(4096, 500);
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(std::string::npos, door.out().find("file size is")) << "the copy was not held up";
    ASSERT_TRUE(door.wait_for(screen::prompt(false)));
    door.type("\r");
    Result r = door.finish();
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(screen::start() + screen::prompt(true) + screen::transfer("BIG.DAT", size) + screen::prompt(false) +
                    screen::end() ==
                r.out)
        << "the copy's time was counted";
    EXPECT_EQ(listing::bbs({listing::entry("BIG.DAT", size)}), read_file(s.dl + "/FILES.BBS"));
}

namespace {

// Whether the program has ended by itself within `seconds`, its output unread.
bool ends_unread(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The progress counts in order from 10,000, the last perhaps cut short.
bool counts_only(std::string rest) {
    for (uint64_t k = 10000; !rest.empty(); k += 10000) {
        std::string count = "    " + std::to_string(k) + " bytes transferred\r";
        if (rest.compare(0, count.size(), count, 0, std::min(count.size(), rest.size())) != 0) return false;
        rest.erase(0, count.size());
    }
    return true;
}

}  // namespace

// A caller who reads nothing is gone: the door's output stops for the idle
// time, and the visit ends as after a hang-up, whatever the door was doing,
// while the caller still sends. The next caller is served.
TEST(DoorIdle, a_caller_who_reads_nothing_is_gone_after_the_limit) {
    struct Case {
        const char* what;
        std::string first;  // typed once at the first prompt
        std::string flood;  // then typed for as long as the door takes it
    };
    const Case cases[] = {
        {"in the middle of a copy", "big.dat\r", ""},
        {"asking for a missing name again and again", "", "X\r"},
        {"sending telnet requests", "", "\xff\xfd\x01"},  // IAC DO ECHO: each one gets a refusal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdleDisc s;
        int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(0, ftruncate(fd, 64 << 20));
        close(fd);
        Live door("shelfpull", s.dir.path(), idle2);
        ASSERT_TRUE(door.wait_for(screen::prompt(true)));
        if (!c.first.empty()) door.type(c.first);
        std::thread flood;
        if (!c.flood.empty()) {
            flood = std::thread([&] {
                std::string chunk;
                while (chunk.size() < 4096) chunk += c.flood;
                while (door.type(chunk)) {
                }
            });
        }
        bool ended = ends_unread(door.pid(), 30);
        Result r = door.finish();
        if (flood.joinable()) flood.join();
        ASSERT_TRUE(ended) << "the door waited on the caller";
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        if (c.first == "big.dat\r") {
            EXPECT_EQ(std::string::npos, r.out.find("No answer"));
            std::string before = screen::start() + screen::prompt(true) + screen::searching() +
                                 screen::moving() + screen::counts(0);
            ASSERT_EQ(before, r.out.substr(0, before.size()));
            EXPECT_TRUE(counts_only(r.out.substr(before.size()))) << "no report, no closing line";
        }
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
        EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs({}), read_file(s.dl + "/FILES.CBS"));

        Result next = s.door("foo.zip\r\r", {idle2});
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                      screen::end(),
                  next.out);
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
    }
}

// What a lenient reading would take for 2 keeps the default of 600 seconds.
TEST(DoorIdle, a_value_that_is_not_a_plain_number_keeps_the_default) {
    const char* values[] = {"2s", "+2", " 2", "2.5", "0x2", ""};
    std::vector<std::unique_ptr<IdleDisc>> sites;
    std::vector<std::unique_ptr<Live>> doors;
    for (const char* v : values) {
        sites.push_back(std::make_unique<IdleDisc>());
        doors.push_back(std::make_unique<Live>("shelfpull", sites.back()->dir.path(),
                                               std::vector<std::string>{"--idle", v}));
    }
    std::this_thread::sleep_for(3500ms);  // all of them at once, past the two seconds
    for (size_t i = 0; i < doors.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(values[i]));
        doors[i]->type("\r");
        Result r = doors[i]->finish();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), r.out);
    }
}
