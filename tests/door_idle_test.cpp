// A caller who stops answering: behind a listener nothing else ends a silent
// line, and while one visit holds the download directory the next caller
// waits. --idle SECONDS ends such a visit as an empty answer does.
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

// A client's keep-alive (IAC NOP) is no answer from the caller; a caller who
// types slowly is one.
TEST(DoorIdle, telnet_commands_do_not_hold_the_door_but_typing_does) {
    IdleDisc s;
    {
        Live door("shelfpull", s.dir.path(), idle2);
        std::atomic<bool> done{false};
        std::thread keepalive([&] {
            while (!done && door.type("\xff\xf1")) std::this_thread::sleep_for(200ms);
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

// The caller reads nothing for longer than the limit while a copy runs (its
// counts fill the line); the next prompt still gets its full time.
TEST(DoorIdle, time_spent_copying_does_not_count) {
    IdleDisc s;
    int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(0, ftruncate(fd, 64 << 20));
    close(fd);
    Live door("shelfpull", s.dir.path(), idle2);
    ASSERT_TRUE(door.wait_for(screen::prompt(true)));
    door.type("big.dat\r");
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(door.wait_for(screen::prompt(false)));
    door.type("\r");
    Result r = door.finish();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::string::npos, r.out.find("No answer")) << "the copy's time was counted";
    EXPECT_EQ(listing::bbs({listing::entry("BIG.DAT", 64 << 20)}), read_file(s.dl + "/FILES.BBS"));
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
