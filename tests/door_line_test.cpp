// What a caller's client sends besides the names, on a plain pipe: the
// telnet commands a raw listener passes on, and the erase keys.
#include <gtest/gtest.h>

#include "harness.h"

using namespace th;

namespace {

// FOO.ZIP in the disc's root.
struct RootFoo : Disc {
    RootFoo() : Disc({{"FOO.ZIP", 25000}}) {}
};

const std::string foo_entry = listing::entry("FOO.ZIP", 25000);

using S = std::string;
const S IAC = "\xff", DONT = "\xfe", DO = "\xfd", WONT = "\xfc", WILL = "\xfb", SB = "\xfa", SE = "\xf0";
const S ECHO_ = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1f";

}  // namespace

// A client's opening (DO ECHO, window size, terminal type), a window size
// change in the middle of a name and a command between CR and LF. Every
// split of the stream into reads gives the same visit and the same replies;
// the door hears the command after the name while it copies or at the next
// prompt, whichever comes first, and answers it there.
TEST(DoorLine, telnet_commands_around_the_answers_split_at_every_byte) {
    const S opening = IAC + DO + ECHO_ + IAC + WILL + NAWS + IAC + WILL + TTYPE + IAC + SB + NAWS +
                      S("\0\x50\0\x18", 4) + IAC + SE + IAC + SB + TTYPE + S("\0", 1) + "XTERM" + IAC + SE;
    const S stream = opening + "fo" + IAC + SB + NAWS + S("\0", 1) + IAC + IAC + S("\0\x30", 2) + IAC + SE +
                     "o.zip\r" + IAC + DO + SGA + "\n" + "\r" + S("\0", 1);
    const S opened = screen::start() + screen::prompt(true) + IAC + WONT + ECHO_ + IAC + DONT + NAWS + IAC + DONT +
                     TTYPE + screen::searching();
    const S want = opened + screen::transfer("FOO.ZIP", 25000).substr(screen::searching().size()) +
                   screen::prompt(false) + screen::end();
    const S late_reply = IAC + WONT + SGA;

    std::vector<std::vector<S>> splits;
    for (size_t k = 0; k <= stream.size(); ++k) splits.push_back({stream.substr(0, k), stream.substr(k)});
    std::vector<S> bytes;
    for (char c : stream) bytes.push_back(S(1, c));
    splits.push_back(bytes);

    for (const auto& reads : splits) {
        SCOPED_TRACE(testing::PrintToString(reads));
        RootFoo s;
        Live door("shelfpull", s.dir.path());
        for (const S& r : reads)
            if (!r.empty()) door.type_read(r);
        door.close_input();
        Result r = door.finish();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        S shown = r.out;
        size_t at = shown.find(late_reply, opened.size());
        ASSERT_NE(S::npos, at) << testing::PrintToString(shown);
        shown.erase(at, late_reply.size());
        EXPECT_EQ(want, shown);
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS"));
        if (HasFailure()) break;
    }
}

// Without a single IAC byte nothing is sent back, and a 255 the caller
// means as data (IAC IAC) comes back doubled in the miss line.
TEST(DoorLine, a_data_byte_255_is_a_character_of_the_name) {
    RootFoo s;
    Result r = s.door("x" + IAC + IAC + "y\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + "File X" + IAC + IAC + "Y not found" +
                  std::string(28, ' ') + "\r\n" + screen::prompt(false) + screen::end(),
              r.out);
}

TEST(DoorLine, backspace_and_delete_erase_on_a_pipe) {
    struct Case {
        S typed;
        bool fetched;  // else the answer was empty and the visit ended
    };
    const Case cases[] = {
        {"fooz\b.zip\r\r", true},
        {"fooz\x7f.zip\r\r", true},
        {"foo.zap\b\b\bzip\r\r", true},
        {"\b\x7f" "foo.zip\r\r", true},  // an empty line has nothing to erase
        {"ab\b\x7f\r", false},           // all of it erased: an empty answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        RootFoo s;
        Result r = s.door(c.typed);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        if (c.fetched) {
            EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) +
                          screen::prompt(false) + screen::end(),
                      r.out);
            EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
        } else {
            EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), r.out);
            EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
        }
    }
}
