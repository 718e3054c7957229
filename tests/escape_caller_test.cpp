// Whatever a caller types: seeded random answers full of NUL, byte 255 (sent
// as telnet sends it, IAC IAC), erase keys, ANSI escapes, path-like text and
// names in any case, a line of a megabyte, thousands of lines. The door
// copies exactly the map's names that were asked for, shows each answer as
// it read it, and touches nothing else.
#include <gtest/gtest.h>

#include <random>

#include "escape_tree.h"
#include "harness.h"

using namespace th;

namespace {

struct File {
    const char* dir;  // "" for the root
    const char* name;
};
const File kFiles[] = {{"", "ROOT.BIN"}, {"GAMES", "FOO.ZIP"}, {"GAMES", "BAR.ARJ"}, {"DOCS", "A.TXT"}};

struct CallerSite : Site {
    std::string outside = dir / "outside";
    std::map<std::string, std::string> bytes;  // DOS name -> contents
    CallerSite() {
        mkdirs(disc + "/GAMES");
        mkdirs(disc + "/DOCS");
        mkdirs(outside);
        write_file(outside + "/SECRET.TXT", "secret");
        write_file(disc + "/README.TXT", "read me");
        unsigned seed = 1;
        for (const File& f : kFiles) {
            std::string b = random_bytes(100 + 7919 * seed, seed);
            ++seed;
            write_file(disc + "/" + (*f.dir ? std::string(f.dir) + "/" : "") + f.name, b);
            bytes[f.name] = b;
        }
        map("*D:\\\nREADME.TXT\nROOT.BIN\n*D:\\GAMES\\\nFOO.ZIP\nBAR.ARJ\n*D:\\DOCS\\\nA.TXT\n");
    }
};

// One answer and what the caller must see for it.
struct Answer {
    std::string typed;  // without its line end
    std::string hit;    // the DOS name copied, or ""
    bool reserved = false;
};

const char* const kTraps[] = {
    "..\\..\\ETC\\PASSWD", "D:\\GAMES\\FOO.ZIP", "GAMES\\FOO.ZIP", "GAMES/FOO.ZIP", "/etc/passwd", "*D:\\GAMES\\",
    "*D:\\", "FOO.ZIP\x1b[2J", "\x1b[2J\x1b[31mFOO.ZIP", "\xff" "FOO.ZIP", "FOO.ZIP\xff", "FOO.ZIP ", " FOO.ZIP",
    "FOO.ZIP\x01", "*.ZIP", "FOO.*", "C:\\AUTOEXEC.BAT", "..", ".", "\\", "CON", "FILES.BBS", "%s%n%s%n",
    "..\\OUTSIDE\\SECRET.TXT", "SECRET.TXT",
};

std::string any_case(std::string s, std::mt19937& g) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z' && g() % 2) c = char(c + 32);
    return s;
}

// The answer as the door reads it: BS and DEL erase the byte before them.
std::string edited(const std::string& typed) {
    std::string s;
    for (char c : typed) {
        if (c == 8 || c == 127) {
            if (!s.empty()) s.pop_back();
        } else {
            s += c;
        }
    }
    return s;
}

// Bytes of every value but those that end a line, the input or the visit
// (Ctrl-C); never a NUL first, which a CR before it would swallow, and never
// all erased, which would be an empty answer.
std::string junk(std::mt19937& g, size_t n) {
    for (;;) {
        std::string s;
        while (s.size() < n) {
            char c = char(g());
            if (c == '\r' || c == '\n' || c == 26 || c == 3 || (s.empty() && c == 0)) continue;
            s += c;
        }
        if (!edited(s).empty()) return s;
    }
}

std::vector<Answer> random_answers(unsigned seed, size_t n) {
    std::mt19937 g(seed);
    std::vector<Answer> out;
    for (size_t i = 0; i < n; ++i) {
        Answer a;
        switch (g() % 5) {
        case 0: {
            const File& f = kFiles[g() % std::size(kFiles)];
            a.typed = any_case(f.name, g);
            a.hit = f.name;
            break;
        }
        case 1:
            a.typed = any_case("README.TXT", g);
            a.reserved = true;
            break;
        case 2:
            a.typed = kTraps[g() % std::size(kTraps)];
            break;
        default:
            a.typed = junk(g, 1 + g() % 40);
        }
        out.push_back(a);
    }
    return out;
}

// Sends the answers with mixed line ends, then `ending`; checks the whole
// visit: screen, copies, listings, and nothing outside the download directory.
void visit(const std::vector<Answer>& answers, const std::string& ending, unsigned seed) {
    CallerSite s;
    std::mt19937 g(seed);
    const std::string ends[] = {"\r", "\n", "\r\n", std::string("\r\0", 2)};  // CR NUL: telnet's Enter
    std::string input, want = screen::start() + screen::prompt(true);
    std::vector<std::string> entries;
    std::set<std::string> copied;
    for (const Answer& a : answers) {
        input += telnet_data(a.typed) + ends[g() % 4];
        std::string name = upcased(edited(a.typed));
        if (!a.hit.empty()) {
            want += screen::transfer(name, s.bytes[name].size());
            entries.push_back(listing::entry(name, s.bytes[name].size()));
            copied.insert(name);
        } else if (a.reserved) {
            want += screen::searching() + screen::reserved("README.TXT");
        } else {
            want += screen::miss(telnet_data(name));
        }
        want += screen::prompt(false);
    }
    input += ending;
    want += screen::end();

    esc::Tree before = esc::snapshot(s.dir.path(), {"dl"});
    esc::OpenWatch watch(s.outside);
    Result r = s.door(input);
    EXPECT_EQ(std::vector<std::string>{}, watch.touched());
    EXPECT_EQ(std::vector<std::string>{}, esc::changed(before, esc::snapshot(s.dir.path(), {"dl"})));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(want == r.out) << "seed " << seed << ": the screen differs at byte "
                               << std::mismatch(want.begin(), want.end(), r.out.begin(), r.out.end()).first - want.begin();
    std::vector<std::string> names = {"FILES.BBS", "FILES.CBS"};
    names.insert(names.end(), copied.begin(), copied.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, list_dir(s.dl)) << "seed " << seed;
    for (const std::string& n : copied) EXPECT_TRUE(s.bytes[n] == read_file(s.dl + "/" + n)) << n;
    EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS")) << "seed " << seed;
    EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS")) << "seed " << seed;
}

}  // namespace

TEST(EscapeCaller, seeded_random_answers) {
    // Each visit ends another way: an empty line, Ctrl-Z, or the input closing.
    const std::string endings[] = {"\r", "\x1a", "", "\r\n", std::string("\x1a" "FOO.ZIP\r", 9)};
    for (unsigned seed = 1; seed <= 10; ++seed) visit(random_answers(seed, 120), endings[seed % 5], seed);
}

TEST(EscapeCaller, thousands_of_answers) { visit(random_answers(77, 5000), "\r", 77); }

TEST(EscapeCaller, line_of_a_megabyte_then_a_name) {
    // The long line is one miss, cut where the door cuts it; FOO.ZIP after it
    // is still its own line.
    for (char fill : {'a', '\xff', '\0'}) {
        CallerSite s;
        std::string mega(1 << 20, fill);
        mega[0] = 'M';
        Result r = s.door(telnet_data(mega) + "\r\nfoo.zip\r\r");
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        std::string head = screen::start() + screen::prompt(true) + screen::searching() + "File M";
        std::string tail = " not found" + std::string(28, ' ') + "\r\n" + screen::prompt(false) +
                           screen::transfer("FOO.ZIP", s.bytes["FOO.ZIP"].size()) + screen::prompt(false) + screen::end();
        ASSERT_GT(r.out.size(), head.size() + tail.size());
        EXPECT_EQ(head, r.out.substr(0, head.size()));
        EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
        std::string shown = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
        EXPECT_LT(shown.size(), telnet_data(mega).size());
        EXPECT_EQ(std::string(shown.size(), upcased(std::string(1, fill))[0]), shown);
        EXPECT_EQ(s.bytes["FOO.ZIP"], read_file(s.dl + "/FOO.ZIP"));
    }
}
