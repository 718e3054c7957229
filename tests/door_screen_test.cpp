// What a caller sees during a visit, byte for byte, and what the files hold after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

using namespace th;

namespace {

// A disc with FOO.ZIP in GAMES, and a map that lists it.
// README.TXT in the root, FOO.ZIP in GAMES.
struct ScreenDisc : Disc {
    // The 25000 bytes recur as a literal in the screen::transfer calls and the listing entry of
    // the tests below, so a new size here has to be carried over to them.
    ScreenDisc() : Disc({{"README.TXT", 9}, {"GAMES/FOO.ZIP", 25000}}, 7) {}
};


}  // namespace

TEST(DoorScreen, empty_first_answer_shows_title_prompt_and_closing_blank) {
    ScreenDisc s;
    Result r = s.door("\r\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(screen::visit(screen::prompt(true)), r.out);
    // Both listings are made even when nothing is asked for, so a visit without a copy still
    // leaves two files.
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}

TEST(DoorScreen, miss_prints_not_found_and_changes_the_prompt) {
    ScreenDisc s;
    // The first CR LF ends the name and the second is the empty answer that closes the visit.
    Result r = s.door("bar.zip\r\n\r\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::visit(screen::prompt(true) + screen::miss("BAR.ZIP") + screen::prompt(false)), r.out);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}

TEST(DoorScreen, answers_that_miss) {
    // Compared literally after upper-casing: no trimming, no wildcards.
    const char* const cases[] = {"   ", " foo.zip", "foo.zip ", "*.ZIP", "FOO.*", "?OO.ZIP", "GAMES\\FOO.ZIP"};
    // Three blanks are not an empty answer: they are looked up as a name and missed like the
    // others.
    for (const char* answer : cases) {
        ScreenDisc s;
        // No empty answer follows the name here. The input just runs out after the second prompt,
        // and the screen must close as it does after an empty answer.
        Result r = s.door(std::string(answer) + "\r");
        EXPECT_EQ(0, r.status) << answer;
        EXPECT_EQ(screen::visit(screen::prompt(true) + screen::miss(th::upcased(answer)) + screen::prompt(false)), r.out)
            << '"' << answer << '"';
        EXPECT_FALSE(exists(s.dl + "/FOO.ZIP")) << answer;
    }
}

TEST(DoorScreen, transfer_counts_for_sizes) {
    struct Case {
        size_t size;
        std::vector<std::string> counts;  // the progress texts after 0
    };
    // A count appears for each full 10000 bytes copied, the last one included. So 9999 shows none,
    // 10000 and 10001 show one, 25000 stops at 20000, and 70000 ends on its own size.
    const Case cases[] = {
        {0, {}},
        {1, {}},
        {9999, {}},
        {10000, {"10000"}},
        {10001, {"10000"}},
        {25000, {"10000", "20000"}},
        {70000, {"10000", "20000", "30000", "40000", "50000", "60000", "70000"}},
    };
    for (const Case& c : cases) {
        ScreenDisc s;
        std::string data = random_bytes(c.size, unsigned(c.size));
        // This replaces the FOO.ZIP that ScreenDisc made, so the copy is compared with data below
        // and not with s.foo.
        write_file(s.disc + "/GAMES/FOO.ZIP", data);
        Result r = s.door("foo.zip\r\n\r\n");
        // The expected screen is spelled out by hand rather than taken from screen::transfer. The
        // last check of the loop then holds the helper to this text, which matters because other
        // tests rely on the helper alone.
        std::string want = screen::searching() + screen::moving() + screen::counts(0);
        // Each count ends in a bare CR, which puts the cursor back at the start of the line, so
        // the next text overwrites it.
        for (const std::string& k : c.counts) want += "    " + k + " bytes transferred\r";
        want += screen::wipe();
        want += "   FOO.ZIP     file size is " + std::to_string(c.size) + "\r\n \r\n";
        want += "File has been moved to BBS CDROM files download area #16.\r\n \r\n";
        EXPECT_EQ(0, r.status) << c.size;
        EXPECT_EQ(screen::visit(screen::prompt(true) + want + screen::prompt(false)), r.out) << c.size;
        EXPECT_EQ(data, read_file(s.dl + "/FOO.ZIP")) << c.size;
        EXPECT_EQ(screen::transfer("FOO.ZIP", c.size), want) << "the screen helper agrees";
    }
}

TEST(DoorScreen, any_case_of_a_name_asks_for_the_same_file) {
    for (const char* answer : {"foo.zip", "FOO.ZIP", "Foo.Zip", "fOO.zIP"}) {
        ScreenDisc s;
        Result r = s.door(std::string(answer) + "\r\n");
        EXPECT_EQ(screen::visit(screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)), r.out)
            << answer;
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP")) << answer;
    }
}

TEST(DoorScreen, name_asked_twice_is_copied_twice) {
    ScreenDisc s;
    Result r = s.door("foo.zip\rFOO.ZIP\r\r");
    EXPECT_EQ(0, r.status);
    // The copy from the first request is already in place when the second arrives. It is no
    // obstacle, and the caller sees the same full transfer again.
    EXPECT_EQ(screen::visit(screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                    screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)),
              r.out);
    EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    std::string entry = "        FOO.ZIP   25000 - Transferred CDROM file ready for download\r\n";
    // The listings gain one entry per copy, not per file: two entries stand for the single FOO.ZIP
    // in the directory.
    EXPECT_EQ(listing::bbs({entry, entry}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({entry, entry}), read_file(s.dl + "/FILES.CBS"));
}

TEST(DoorScreen, every_line_end_a_caller_may_send) {
    // Enter sends CR; telnet sends CR LF or CR NUL; a pipe sends LF.
    const std::string end_bytes[] = {"\r", "\n", "\r\n", std::string("\r\0", 2)};
    for (const std::string& e : end_bytes) {
        ScreenDisc s;
        // The doubled end at the close finishes foo.zip and then gives the empty answer. After
        // bar.zip a two-byte end must count once: if its LF or NUL were taken as another line, the
        // door would see an empty answer or a spoiled name, and foo.zip would not be copied.
        Result r = s.door("bar.zip" + e + "foo.zip" + e + e);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::visit(screen::prompt(true) + screen::miss("BAR.ZIP") + screen::prompt(false) +
                        screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)),
                  r.out)
            << testing::PrintToString(e);
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    }
}

TEST(DoorScreen, ctrl_z_ends_the_input_after_what_came_before_it) {
    ScreenDisc s;
    // Byte 26 also ends the name before it, which is still looked up and copied without a CR. The
    // literal is split because b and a are hex digits and would otherwise be read as part of the
    // \x escape.
    Result r = s.door("foo.zip\x1a" "bar.zip\r\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::visit(screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)), r.out);
}

// ---- failures that end the door ----

TEST(DoorScreen, missing_cdrom_cfg_is_the_only_output) {
    ScreenDisc s;
    unlink((s.dir / "cdrom.cfg").c_str());
    // An old file that the purge would delete. That it survives, with no listings beside it, shows
    // the door gives up before it touches the download directory.
    write_file(s.dl + "/OLD.ZIP", "x");
    Result r = s.door("foo.zip\r\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::line(screen::open_cfg), r.out);
    EXPECT_EQ(std::vector<std::string>({"OLD.ZIP"}), list_dir(s.dl));
}

TEST(DoorScreen, missing_map_ends_with_listings_left_open) {
    ScreenDisc s;
    // The map is missed only once a name has been asked for, so the title, the prompt and the
    // searching text still come before the error.
    unlink((s.dir / "CDROM.MAP").c_str());
    Result r = s.door("foo.zip\r\n\r\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_map), r.out);
    // Only the headers are there. A visit that ends normally leaves listing::bbs({}) even with no
    // entries, so this tells an aborted visit from an empty one.
    EXPECT_EQ(listing::bbs_header(), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs_header(), read_file(s.dl + "/FILES.CBS"));
}

TEST(DoorScreen, listing_that_cannot_be_created) {
    {
        ScreenDisc s;  // no download directory at all
        s.cfg("D" + s.dir / "nowhere");
        Result r = s.door("foo.zip\r\n");
        EXPECT_EQ(0, r.status);
        // With no directory neither listing can be created, and the error is the one for FILES.CBS
        // because that is tried first.
        EXPECT_EQ(screen::start() + screen::line(screen::open_cbs), r.out);
    }
    {
        ScreenDisc s;  // FILES.BBS is a directory, which the purge leaves alone
        mkdirs(s.dl + "/FILES.BBS");
        Result r = s.door("foo.zip\r\n");
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::line(screen::open_bbs), r.out);
        // FILES.CBS was opened before FILES.BBS failed, but no header has reached it.
        EXPECT_EQ("", read_file(s.dl + "/FILES.CBS"));
    }
}

TEST(DoorScreen, destination_that_cannot_be_created) {
    for (bool as_dir : {true, false}) {
        ScreenDisc s;
        if (as_dir) {
            // The purge leaves subdirectories alone, so this one still holds the name when the
            // copy wants it.
            mkdirs(s.dl + "/FOO.ZIP");
        } else {
            write_file(s.dl + "/FOO.ZIP", "older");
            chmod((s.dl + "/FOO.ZIP").c_str(), 0444);  // the purge spares it, the copy may not write it
        }
        Result r = s.door("foo.zip\r\n\r\n");
        EXPECT_EQ(0, r.status);
        // Unlike a miss, this failure ends the visit: no further prompt follows, although the
        // input still holds an empty answer.
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_output), r.out)
            << as_dir;
        EXPECT_EQ(listing::bbs_header(), read_file(s.dl + "/FILES.BBS"));
        if (!as_dir) {
            EXPECT_EQ("older", read_file(s.dl + "/FOO.ZIP"));
        }
    }
}

// ---- arguments ----

TEST(DoorScreen, help_and_version_touch_nothing) {
    for (const char* arg : {"--help", "--version"}) {
        ScreenDisc s;
        // Bait for the purge: if the door began a visit, this file would go and the two listings
        // would appear.
        write_file(s.dl + "/OLD.ZIP", "x");
        RunOptions o;
        o.args = {arg};
        Result r = s.door("foo.zip\r\n", o);
        EXPECT_EQ(0, r.status) << arg;
        EXPECT_EQ("", r.err);
        EXPECT_NE(std::string::npos, r.out.find("shelfpull")) << arg;
        EXPECT_EQ(std::string::npos, r.out.find("Get File")) << arg;
        EXPECT_EQ(std::vector<std::string>({"OLD.ZIP"}), list_dir(s.dl)) << arg;
    }
}

TEST(DoorScreen, other_arguments_are_ignored) {
    ScreenDisc s;
    RunOptions o;
    // None of these is an error, not even the unknown switch: the visit must look just like one
    // started without arguments.
    o.args = {"1", "/tmp/DOOR.SYS", "-x"};
    Result r = s.door("foo.zip\r\n", o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::visit(screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)), r.out);
}
