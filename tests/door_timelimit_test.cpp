// The BBS's time limit: the drop file it names on the door's command line
// says how long the caller may stay, and the visit ends when that runs out,
// whatever the caller does, as after an empty answer, at a prompt or in the
// middle of a copy, whose partial file goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "harness.h"

using namespace th;
using namespace std::chrono_literals;

namespace {

// Drop files with `left` where each kind keeps the time left: DOOR32.SYS
// line 9 and DORINFO1.DEF line 12 in minutes, DOOR.SYS line 18 in seconds.
std::string drop_text(const std::string& kind, const std::string& left) {
    size_t line = kind == "DOOR32.SYS" ? 9 : kind == "DOOR.SYS" ? 18 : 12;
    std::string s;
    for (size_t i = 1; i <= line + 2; ++i) s += (i == line ? left : std::string("1")) + "\r\n";
    return s;
}

const std::string reached = "Time limit reached, returning to BBS\r\n";

struct LimitDisc : Disc {
    LimitDisc() : Disc({{"FOO.ZIP", 25000}, {"BIG.DAT", kMapOnly}}, 31) {}
    // The drop file in the door directory; its path is the door's argument.
    std::vector<std::string> drop(const std::string& kind, const std::string& left) {
        write_file(dir / kind, drop_text(kind, left));
        return {"3", dir / kind};  // a node number before it, as a BBS may pass
    }
};

}  // namespace

TEST(DoorTimeLimit, no_time_left_ends_the_visit_at_once) {
    for (const char* kind : {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF"}) {
        SCOPED_TRACE(kind);
        LimitDisc s;
        Result r = s.door("foo.zip\r\r", {s.drop(kind, "0")});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(screen::start() + reached + screen::end(), r.out);
        EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs({}), read_file(s.dl + "/FILES.CBS"));
    }
}

// Time enough, a drop file the door cannot read or make sense of: the visit
// is as without one.
TEST(DoorTimeLimit, a_limit_that_has_not_run_out_or_a_useless_drop_file_changes_nothing) {
    struct Case {
        const char* kind;
        const char* left;  // nullptr: no such file
    };
    const Case cases[] = {{"DOOR32.SYS", "45"}, {"DOOR.SYS", "2700"}, {"DORINFO1.DEF", "30"},
                          {"DOOR.SYS", "-3"},   {"DOOR.SYS", "3 s"},  {"DOOR.SYS", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.left ? c.left : "missing"));
        LimitDisc s;
        std::vector<std::string> args = s.drop(c.kind, c.left ? c.left : "");
        if (!c.left) unlink(args[1].c_str());
        Result r = s.door("foo.zip\r\r", {args});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                      screen::end(),
                  r.out);
        EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000)}), read_file(s.dl + "/FILES.BBS"));
    }
}

// DOOR.SYS with 3 seconds left: a caller who says nothing, and one who
// types a letter now and then and never ends the line, which no idle limit
// would end.
TEST(DoorTimeLimit, three_seconds_left_end_a_silent_or_trickling_caller) {
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "a letter every half second" : "silent");
        LimitDisc s;
        Live door("shelfpull", s.dir.path(), s.drop("DOOR.SYS", "3"));
        std::atomic<bool> done{false};
        std::thread typist([&] {
            for (int i = 0; trickle && !done && i < 240 && door.type("x"); ++i) std::this_thread::sleep_for(500ms);
        });
        Result r = door.finish();
        done = true;
        typist.join();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + reached + screen::end(), r.out);
        EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs({}), read_file(s.dl + "/FILES.CBS"));
    }
}

// The time runs out while BIG.DAT is copied, as the caller reads nothing
// for four seconds or reads a little now and then (either holds the copy
// up): the copy stops, its partial file goes, and the visit ends with the
// line and whole listings, without another prompt; the name typed ahead is
// not fetched.
TEST(DoorTimeLimit, a_copy_in_progress_stops_when_the_time_runs_out) {
    for (bool slow_reader : {false, true}) {
        SCOPED_TRACE(slow_reader ? "a caller who reads 4 KiB at a time" : "a caller who reads nothing for 4 s");
        LimitDisc s;
        const uint64_t size = uint64_t(1) << 30;
        int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(0, ftruncate(fd, off_t(size)));
        close(fd);
        Live door("shelfpull", s.dir.path(), s.drop("DOOR.SYS", "3"));
        ASSERT_TRUE(door.wait_for(screen::prompt(true)));
        door.type("big.dat\r");
        ASSERT_TRUE(door.wait_for("    10000 bytes transferred\r"));
        door.type("foo.zip\r");
        if (slow_reader) {
            // Each piece the line takes would have let the copy run on.
            for (int i = 0; i < 100000 && door.out().find(reached) == std::string::npos; ++i) {
                door.read_upto(4096, 100);
                std::this_thread::sleep_for(100ms);
            }
        } else {
            std::this_thread::sleep_for(4s);
        }
        Result r = door.finish();
        EXPECT_EQ(0, r.status);
        const std::string head = screen::start() + screen::prompt(true) + screen::searching() + screen::moving(),
                          tail = screen::wipe() + reached + screen::end();
        EXPECT_EQ(head, r.out.substr(0, head.size()));
        EXPECT_TRUE(r.out.ends_with(tail)) << testing::PrintToString(r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0));
        EXPECT_EQ(std::string::npos, r.out.find("file size is"));
        EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
        EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs({}), read_file(s.dl + "/FILES.CBS"));
    }
}
