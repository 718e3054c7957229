// Callers side by side (systemd Accept=yes, xinetd, tcpserver run a door per
// connection): one visit at a time per download directory. A second caller
// is told so and the first one's files and listings are left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>

#include "harness.h"

using namespace th;

namespace {

const std::string busy = "The CDROM door is in use by another caller, please try again later\r\n";

// FOO.ZIP and BAR.ZIP in the disc's root.
struct Zips : Disc {
    Zips() : Disc({{"FOO.ZIP", 25000}, {"BAR.ZIP", 12000}}) {}
};

// Every entry of a directory with its bytes and change times: what "touching
// nothing" must leave exactly as it was.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> s;
    for (const std::string& name : list_dir(dir)) {
        struct stat st;
        lstat((dir + "/" + name).c_str(), &st);
        s[name] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                  std::to_string(st.st_ctim.tv_nsec) + " " + read_file(dir + "/" + name);
    }
    s["."] = [&] {
        struct stat st;
        lstat(dir.c_str(), &st);
        return std::to_string(st.st_mtim.tv_nsec);
    }();
    return s;
}

// The first caller, in the door and waiting after a fetch of FOO.ZIP.
struct First {
    Live door;
    explicit First(const Zips& s) : door("shelfpull", s.dir.path()) {
        if (!door.wait_for(screen::prompt(true))) throw std::runtime_error("no first prompt");
        door.type("foo.zip\r");
        if (!door.wait_for(screen::prompt(false))) throw std::runtime_error("no next prompt");
    }
};

// A second door that finds the download directory `dl` taken: told so,
// status 0, and not a byte, mode or time in it changed.
void expect_turned_away(Site& second, const std::string& dl, const std::string& input) {
    auto before = snapshot(dl);
    Result r = second.door(input);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(busy, r.out);
    EXPECT_EQ(before, snapshot(dl));
}

}  // namespace

TEST(DoorBusy, second_caller_is_told_and_the_first_visit_and_the_next_one_go_on) {
    Zips s;
    First first(s);
    EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    expect_turned_away(s, s.dl, "bar.zip\r\r");

    first.door.type("bar.zip\r");
    ASSERT_TRUE(first.door.wait_for(screen::prompt(false), first.door.out().size()));
    first.door.type("\r");
    Result r = first.door.finish();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                  screen::transfer("BAR.ZIP", 12000) + screen::prompt(false) + screen::end(),
              r.out);
    const std::vector<std::string> both = {listing::entry("FOO.ZIP", 25000), listing::entry("BAR.ZIP", 12000)};
    EXPECT_EQ(listing::bbs(both), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs(both), read_file(s.dl + "/FILES.CBS"));
    EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(s.bytes["BAR.ZIP"], read_file(s.dl + "/BAR.ZIP"));

    // The next caller finds the door free: the usual purge and visit.
    Result next = s.door("bar.zip\r\r");
    EXPECT_EQ(0, next.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("BAR.ZIP", 12000) + screen::prompt(false) +
                  screen::end(),
              next.out);
    EXPECT_EQ((std::vector<std::string>{"BAR.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(listing::bbs({listing::entry("BAR.ZIP", 12000)}), read_file(s.dl + "/FILES.BBS"));
}

TEST(DoorBusy, two_door_directories_naming_one_download_directory_take_turns) {
    struct Case {
        std::function<std::string(const Site&, const Zips&)> cfg;  // the second door's cdrom.cfg
        const char* what;
    };
    const Case cases[] = {
        {[](const Site&, const Zips& a) { return "D" + a.dl; }, "the same path"},
        {[](const Site&, const Zips& a) { return "D" + upcased(a.dl); }, "upper-cased, as shelfconf writes it"},
        {[](const Site& b, const Zips& a) {
             symlink_to(a.dl, b.dir / "area");
             return std::string("Darea");
         },
         "through a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zips a;
        Site b;  // no map: a door that got past the lock would say so
        b.cfg(c.cfg(b, a));
        First first(a);
        expect_turned_away(b, a.dl, "foo.zip\r\r");
        first.door.type("\r");
        EXPECT_EQ(0, first.door.finish().status);
        EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000)}), read_file(a.dl + "/FILES.BBS"));
        // Once the first visit is over, the other door gets in.
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), b.door("\r").out);
        EXPECT_EQ(listing::bbs({}), read_file(a.dl + "/FILES.BBS"));
    }
}

TEST(DoorBusy, a_killed_door_leaves_the_door_free) {
    Zips s;
    {
        First first(s);
        kill(first.door.pid(), SIGKILL);
        EXPECT_EQ(128 + SIGKILL, first.door.finish().status);
    }
    Result next = s.door("\r");
    EXPECT_EQ(0, next.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), next.out);
    EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}
