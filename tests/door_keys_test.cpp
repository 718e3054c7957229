// A caller's Ctrl-C and Ctrl-Z on a pipe or socket, where no terminal turns
// them into signals: the byte 3 and telnet's interrupt end the visit as
// SIGINT does, the byte 26, telnet's suspend and SIGTSTP end the input. The
// door hears the caller while it copies: telnet commands get their replies
// at once, and what was typed ahead waits for the next prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "harness.h"

using namespace th;

namespace {

using S = std::string;
const S IAC = "\xff", DO = "\xfd", WONT = "\xfc", IP = "\xf4", SUSP = "\xed", TM = "\x06";
// What telnet clients send for the keys: the command, then a timing mark,
// while they show nothing until the mark is answered.
const S tn_ctrl_c = IAC + IP + IAC + DO + TM, tn_ctrl_z = IAC + SUSP + IAC + DO + TM;
const S mark_reply = IAC + WONT + TM;

// FOO.ZIP and a 64 MiB BIG.DAT, whose counts (200 KB) a pipe cannot hold:
// while the caller reads nothing the copy cannot end.
struct KeysDisc : Disc {
    static constexpr uint64_t kBig = 64 << 20;
    KeysDisc() : Disc({{"FOO.ZIP", 25000}, {"BIG.DAT", kMapOnly}}, 21) {
        int fd = open((disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, off_t(kBig)) != 0) throw std::runtime_error("BIG.DAT");
        close(fd);
    }
};

const S foo_entry = listing::entry("FOO.ZIP", 25000);
const S big_entry = listing::entry("BIG.DAT", KeysDisc::kBig);
const S big_started = screen::start() + screen::prompt(true) + screen::searching() +
                      screen::moving() + screen::counts(0);

// The progress counts in order from 10,000.
bool counts_only(S rest) {
    for (uint64_t k = 10000; !rest.empty(); k += 10000) {
        S count = "    " + std::to_string(k) + " bytes transferred\r";
        if (rest.compare(0, count.size(), count) != 0) return false;
        rest.erase(0, count.size());
    }
    return true;
}

}  // namespace

TEST(DoorKeys, at_a_prompt) {
    struct Case {
        S typed;
        S after_prompt;  // the screen between the first prompt and the closing line
        bool foo;        // FOO.ZIP fetched and listed
        const char* what;
    };
    const Case cases[] = {
        {"\x03", "", false, "Ctrl-C from a raw client"},
        {"ab\x03" "foo.zip\r", "", false, "Ctrl-C in the middle of a line: the line goes"},
        {tn_ctrl_c + "foo.zip\r", mark_reply, false, "Ctrl-C from a telnet client"},
        {"\x03\r\n", "", false, "what follows Ctrl-C is not read"},
        {"\r\x03", "", false, "Ctrl-C after the empty answer is not read"},
        {"ab" + tn_ctrl_z + "foo.zip\r", mark_reply + screen::miss("AB") + screen::prompt(false), false,
         "Ctrl-Z from a telnet client ends the input as byte 26 does"},
        {"ab\x1a" "foo.zip\r", screen::miss("AB") + screen::prompt(false), false, "byte 26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeysDisc s;
        Result r = s.door(c.typed);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(screen::start() + screen::prompt(true) + c.after_prompt + screen::end(), r.out);
        std::vector<S> entries;
        if (c.foo) entries.push_back(foo_entry);
        EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
    }
}

// SIGTSTP where a terminal would send it for Ctrl-Z: at the first prompt,
// and at a later one with half a line typed (which still arrives, as before
// byte 26).
TEST(DoorKeys, sigtstp_at_a_prompt_ends_the_input) {
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "at a later prompt" : "at the first prompt");
        KeysDisc s;
        Live door("shelfpull", s.dir.path());
        S want = screen::start() + screen::prompt(true);
        ASSERT_TRUE(door.wait_for(want));
        if (later) {
            door.type("foo.zip\r");
            want += screen::transfer("FOO.ZIP", 25000) + screen::prompt(false);
            ASSERT_TRUE(door.wait_for(want));
            door.type_read("ab");
            want += screen::miss("AB") + screen::prompt(false);
        }
        kill(door.pid(), SIGTSTP);
        Result r = door.finish();  // the line stays open
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(want + screen::end(), r.out);
        EXPECT_EQ(listing::bbs(later ? std::vector<S>{foo_entry} : std::vector<S>{}), read_file(s.dl + "/FILES.BBS"));
    }
}

// The caller presses a key, or the input ends, while BIG.DAT is being copied
// and its counts wait in the full pipe; the door hears it between blocks.
TEST(DoorKeys, while_a_copy_runs) {
    struct Case {
        S typed;            // during the copy
        int sig;            // or this signal
        bool close_input;   // or the input ends
        S reply;            // the telnet reply that must come before the copy's end
        bool big;           // the copy finishes and is listed; else it stops and goes
        bool foo;           // FOO.ZIP, typed ahead, is fetched after it
        const char* what;
    };
    const Case cases[] = {
        {"\x03", 0, false, "", false, false, "Ctrl-C from a raw client"},
        {tn_ctrl_c, 0, false, mark_reply, false, false, "Ctrl-C from a telnet client"},
        {"foo.zip\r\x03", 0, false, "", false, false, "Ctrl-C drops what was typed ahead"},
        {"foo.zip\r\r", 0, false, "", true, true, "type-ahead waits for the next prompts"},
        {"fo" + IAC + DO + TM + "o.zip\r\r", 0, false, mark_reply, true, true,
         "a timing mark in the type-ahead is answered at once"},
        {"foo.zip\r\x1a", 0, false, "", true, true, "byte 26 after a name"},
        {"foo.zip\r" + tn_ctrl_z, 0, false, mark_reply, true, true, "Ctrl-Z from a telnet client"},
        {"", 0, true, "", true, false, "the input ends"},
        {"", SIGTSTP, false, "", true, false, "SIGTSTP"},
        {"foo.zip\r", SIGTSTP, false, "", true, true, "SIGTSTP after a name typed ahead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeysDisc s;
        Live door("shelfpull", s.dir.path());
        ASSERT_TRUE(door.wait_for(screen::prompt(true)));
        door.type("big.dat\r");
        ASSERT_TRUE(door.wait_for("    10000 bytes transferred\r"));
        if (!c.typed.empty()) door.type_read(c.typed);  // taken between blocks
        if (c.sig) kill(door.pid(), c.sig);
        if (c.close_input) door.close_input();
        Result r = door.finish();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        S shown = r.out;
        size_t wiped = shown.find(std::string(55, ' '));
        if (!c.reply.empty()) {
            size_t at = shown.find(c.reply);
            ASSERT_NE(S::npos, at) << "no reply";
            EXPECT_LT(at, wiped) << "the reply waited for the copy's end";
            shown.erase(at, c.reply.size());
        }
        std::vector<S> entries;
        if (c.big) {
            S want = screen::start() + screen::prompt(true) + screen::transfer("BIG.DAT", KeysDisc::kBig) +
                     screen::prompt(false);
            if (c.foo) want += screen::transfer("FOO.ZIP", 25000) + screen::prompt(false);
            EXPECT_TRUE(want + screen::end() == shown) << "the screen differs at byte "
                                                       << std::mismatch(want.begin(), want.end(), shown.begin(),
                                                                        shown.end()).first - want.begin();
            entries.push_back(big_entry);
            if (c.foo) entries.push_back(foo_entry);
        } else {
            ASSERT_EQ(big_started, shown.substr(0, big_started.size()));
            ASSERT_EQ(screen::end(), shown.substr(shown.size() - screen::end().size()));
            EXPECT_TRUE(counts_only(shown.substr(big_started.size(),
                                                 shown.size() - big_started.size() - screen::end().size())))
                << "no report after the stopped copy";
        }
        std::vector<S> names = {"FILES.BBS", "FILES.CBS"};
        if (c.big) names.insert(names.begin(), "BIG.DAT");
        if (c.foo) names.push_back("FOO.ZIP");
        EXPECT_EQ(names, list_dir(s.dl));
        EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
    }
}
