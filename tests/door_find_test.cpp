// shelfpull --find: pattern answers list the map's names, a name with its
// directory fetches from that directory, and whatever else a caller types
// there misses. Without --find the dialog is as it always was.
#include <gtest/gtest.h>

#include "find.h"
#include "harness.h"
#include "log_catcher.h"

using namespace th;

namespace {

// Shared by the tests and const, so a test that needs a further option, such as the in_child hook
// of the log test, sets it on a copy.
const RunOptions kFind = {{"--find"}};

// PKZIP.EXE stands on two discs; the map's first is DB's.
struct FindDisc : Disc {
    // The order matters: answers are expected in this order, and a bare PKZIP.EXE must give the
    // first copy. The two copies differ in size, 3000 against 4000, so a fetch from the wrong
    // directory shows up in the transfer text as well as in the bytes.
    FindDisc()
        : Disc({{"README.TXT", 100},
                {"DB/UTILS/PKZIP.EXE", 3000},
                {"DB/UTILS/CHESS.ZIP", 12000},
                {"DB/GAMES/DOOM1.ZIP", 500},
                {"DB/GAMES/DOOM2.ZIP", 600},
                {"DB/GAMES/DOOM10.ZIP", 700},
                {"DB/GAMES/XCHESS.EXE", 800},
                {"DISC2/UTILS/PKZIP.EXE", 4000}}) {}
};

// The first line of an answer covers the searching text.
std::string covering(std::string s) {
    // Pads to 46 columns: "No file matches *.XYZ" has 21 characters and gains 25 spaces. The test
    // also keeps the unsigned subtraction from wrapping on longer text, which passes uncut.
    if (s.size() < 46) s.append(46 - s.size(), ' ');
    return s + "\r\n";
}

// One expected row; dir is written as the door prints it, with drive and closing backslash.
struct Match {
    const char* name;
    uint64_t size;
    const char* dir;
};

// Builds the door's whole reply to one pattern. Pass the pattern in upper case, as the door echoes
// it even when it was typed in lower case. `more` counts matches beyond the rows shown, and the
// headline number includes them.
std::string answer(const std::string& pattern, std::initializer_list<Match> shown, uint64_t more = 0) {
    uint64_t n = shown.size() + more;
    if (n == 0) return screen::searching() + covering("No file matches " + pattern);
    std::string s = screen::searching() +
                    covering(std::to_string(n) + (n == 1 ? " file matches " : " files match ") + pattern);
    for (const Match& m : shown) {
        char b[128];
        // An 8.3 name fills at most the 12 columns given to it, so sizes and directories line up.
        // The cast is there because %llu needs exactly that type, whatever uint64_t is on the
        // platform.
        snprintf(b, sizeof b, "   %-12s %11llu  %s\r\n", m.name, (unsigned long long)m.size, m.dir);
        s += b;
    }
    if (more) s += "   and " + std::to_string(more) + " more\r\n";
    return s;
}

// The full console text of a visit. Each answer follows a prompt, and one more prompt stands
// before the empty answer that ends the visit, which is why the inputs close with an extra \r.
// With no answers that closing prompt is also the first one, hence the flag.
std::string visit(const std::vector<std::string>& answers) {
    std::string s = screen::start();
    for (size_t i = 0; i < answers.size(); ++i) s += screen::prompt(i == 0) + answers[i];
    return s + screen::prompt(answers.empty()) + screen::end();
}

// Over the whole name, not DOS's halves: `*` runs across the dot, `?` is
// any one character, the dot included.
TEST(DoorFind, pattern_matches_the_whole_name) {
    // Near misses sit beside the hits: DOOM1 fails DOOM?.* because the dot is literal, ABAB fails
    // A*B*A because the last A must end the name, and AAA has one A too few for *A*A*A*A. The long
    // run of *? asks for more characters than the twelve in its name.
    const struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.ZIP", "FOO.ZIP", true},      {"*.ZIP", "FOO.ZIPX", false},   {"*CHESS*", "CHESS", true},
        {"*CHESS*", "XCHESS.EXE", true}, {"*CHESS*", "CHES.SX", false},  {"DOOM?.*", "DOOM1.ZIP", true},
        {"DOOM?.*", "DOOM10.ZIP", false}, {"DOOM?.*", "DOOM1", false},   {"F?O", "F.O", true},
        {"*", "A", true},                {"?", "AB", false},             {"A*B*A", "ABBA", true},
        {"A*B*A", "ABAB", false},        {"**A**", "BAB", true},         {"*A*A*A*A", "AAA", false},
        {"*?*?*?*?*?*?*?*?*?*?*?*?*?", "ABCDEFGHIJKL", false},           {"*?*?*?", "ABC", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.match, door::Pattern(c.pattern).matches(c.name)) << c.pattern << " " << c.name;
}

TEST(DoorFind, without_find_patterns_and_directories_miss_as_ever) {
    FindDisc s;
    Result r = s.door("*.ZIP\rDB\\UTILS\\PKZIP.EXE\r\r");
    EXPECT_EQ(visit({screen::miss("*.ZIP"), screen::miss("DB\\UTILS\\PKZIP.EXE")}), r.out);
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_FALSE(exists(s.dl + "/PKZIP.EXE"));
}

TEST(DoorFind, patterns_list_matching_names_with_size_and_directory) {
    FindDisc s;
    // Patterns that would make a backtracking match take for ever.
    std::string stars = std::string(3000, '*') + "?", pairs;
    // Each pair uses up at least one character, so with the final Z a name would need 1001 or more
    // and nothing matches. The stars pattern needs just one character, so it lists all eight
    // files.
    for (int i = 0; i < 1000; ++i) pairs += "*?";
    pairs += "Z";
    // PKZIP.EXE? must find nothing, since ? stands for exactly one character and never for none.
    Result r = s.door("*.zip\r*CHESS*\rDOOM?.*\rPKZIP.EXE?\r*.XYZ\r" + stars + "\r" + pairs + "\r\r", kFind);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(visit({answer("*.ZIP", {{"CHESS.ZIP", 12000, "D:\\DB\\UTILS\\"},
                                      {"DOOM1.ZIP", 500, "D:\\DB\\GAMES\\"},
                                      {"DOOM2.ZIP", 600, "D:\\DB\\GAMES\\"},
                                      {"DOOM10.ZIP", 700, "D:\\DB\\GAMES\\"}}),
                     answer("*CHESS*", {{"CHESS.ZIP", 12000, "D:\\DB\\UTILS\\"}, {"XCHESS.EXE", 800, "D:\\DB\\GAMES\\"}}),
                     answer("DOOM?.*", {{"DOOM1.ZIP", 500, "D:\\DB\\GAMES\\"}, {"DOOM2.ZIP", 600, "D:\\DB\\GAMES\\"}}),
                     answer("PKZIP.EXE?", {}), answer("*.XYZ", {}),
                     answer(stars, {{"README.TXT", 100, "D:\\"},
                                    {"PKZIP.EXE", 3000, "D:\\DB\\UTILS\\"},
                                    {"CHESS.ZIP", 12000, "D:\\DB\\UTILS\\"},
                                    {"DOOM1.ZIP", 500, "D:\\DB\\GAMES\\"},
                                    {"DOOM2.ZIP", 600, "D:\\DB\\GAMES\\"},
                                    {"DOOM10.ZIP", 700, "D:\\DB\\GAMES\\"},
                                    {"XCHESS.EXE", 800, "D:\\DB\\GAMES\\"},
                                    {"PKZIP.EXE", 4000, "D:\\DISC2\\UTILS\\"}}),
                     answer(pairs, {})}),
              r.out);
    // Nothing is transferred and the listings stay as they were.
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    // The two listing files are all the download directory may hold after a visit of patterns
    // alone.
    EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}

TEST(DoorFind, at_most_twenty_names_an_answer_then_how_many_more) {
    // One header with F1.TXT to F25.TXT below it, five names over the limit.
    std::string m = "*D:\\\n";
    for (int i = 1; i <= 25; ++i) m += "F" + std::to_string(i) + ".TXT\n";
    Site s;
    s.map(m);
    Result r = s.door("F*\r\r", kFind);
    // Spelled out by hand because answer() prints a number for every size and cannot leave that
    // column blank. The headline gives all 25 matches although 20 rows follow.
    std::string want = screen::searching() + covering("25 files match F*");
    for (int i = 1; i <= 20; ++i) {
        char b[128];
        // Not on the disc: the size is not known and its column stays blank.
        snprintf(b, sizeof b, "   %-12s %11s  %s\r\n", ("F" + std::to_string(i) + ".TXT").c_str(), "", "D:\\");
        want += b;
    }
    want += "   and 5 more\r\n";
    EXPECT_EQ(visit({want}), r.out);
}

TEST(DoorFind, name_with_its_directory_fetches_from_that_directory) {
    FindDisc s;
    const std::string second = s.bytes["PKZIP.EXE"];  // the last laid down: DISC2's
    // The bytes table has one entry per bare name, so the DB copy has to be read back from the
    // disc.
    const std::string first = read_file(s.disc + "/DB/UTILS/PKZIP.EXE");
    const struct {
        std::string answer;
        // Refers to first or second above, which outlive the table.
        const std::string& bytes;
    } cases[] = {
        {"PKZIP.EXE", first},                       // a plain name: the map's first
        {"DISC2\\UTILS\\PKZIP.EXE", second},
        {"d:\\disc2\\utils\\pkzip.exe", second},
        {"\\DISC2\\UTILS\\PKZIP.EXE", second},
        {"UTILS\\PKZIP.EXE", first},                // the first header ending so
        {"D:\\DB\\UTILS\\PKZIP.EXE", first},
    };
    for (const auto& c : cases) {
        // The expected bytes were taken from s, so this relies on every FindDisc being filled with
        // the same contents.
        FindDisc d;  // a visit of its own: the copy and its listing line
        Result r = d.door(c.answer + "\r\r", kFind);
        EXPECT_EQ(visit({screen::transfer("PKZIP.EXE", c.bytes.size())}), r.out) << c.answer;
        EXPECT_EQ(c.bytes, read_file(d.dl + "/PKZIP.EXE")) << c.answer;
        EXPECT_EQ(listing::bbs({listing::entry("PKZIP.EXE", c.bytes.size())}), read_file(d.dl + "/FILES.BBS"))
            << c.answer;
    }
}

// Matched against the map's headers only: nothing else is reached.
TEST(DoorFind, paths_that_must_miss) {
    FindDisc s;
    write_file(s.dir / "outside.txt", "not on the disc");
    // The map itself lists names under a parent directory and under another drive, so those
    // answers must miss even though a header for them exists.
    s.map("*D:\\\nREADME.TXT\n*D:\\DB\\UTILS\\\nPKZIP.EXE\n*D:\\..\\\nOUTSIDE.TXT\n*C:\\DB\\UTILS\\\nSECRET.TXT\n");
    // B\UTILS\PKZIP.EXE is the subtle one: as plain text it is the tail of DB\UTILS\PKZIP.EXE, but
    // a partial directory must begin at a whole component.
    const char* misses[] = {
        "..\\OUTSIDE.TXT",
        "D:\\..\\OUTSIDE.TXT",
        "DB\\..\\DB\\UTILS\\PKZIP.EXE",
        ".\\DB\\UTILS\\PKZIP.EXE",
        "DB\\\\UTILS\\PKZIP.EXE",
        "E:\\DB\\UTILS\\PKZIP.EXE",
        "C:\\DB\\UTILS\\SECRET.TXT",
        "B\\UTILS\\PKZIP.EXE",
        "DB\\UTILS\\",
        "DB\\UTILS\\NOTHERE.EXE",
        "DB\\UTILS\\PKZIP.EXE\\",
        "/ETC/PASSWD",
        "\\ETC\\PASSWD",
        "C:\\ETC\\PASSWD",
        "D:\\DB\\UTILS",
    };
    std::string input;
    std::vector<std::string> want;
    for (const char* m : misses) {
        input += std::string(m) + "\r";
        want.push_back(screen::miss(m));
    }
    // A closing backslash makes README.TXT a miss, while a leading one names the root directory.
    // That last answer is found and then refused as reserved, a different reply from a miss.
    Result r = s.door(input + "README.TXT\\\r\\README.TXT\r\r", kFind);
    want.push_back(screen::miss("README.TXT\\"));
    want.push_back(screen::searching() + "File README.TXT is reserved and cannot be transferred\r\n");
    EXPECT_EQ(visit(want), r.out);
    EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}

TEST(DoorFind, record_names_the_pattern_and_its_count) {
    FindDisc s;
    lc::LogCatcher log;
    RunOptions o = kFind;
    o.in_child = log.in_child();
    ASSERT_EQ(0, s.door("DOOM*\r*.NONE\r\r", o).status);
    std::vector<std::string> texts;
    for (const lc::Record& r : log.take()) texts.push_back(r.text);
    // Stops here on a wrong count, as the lines below index into the list. The two searches are
    // the middle records, in the order typed; the first and last are not compared.
    ASSERT_EQ(4u, texts.size());
    // DOOM1, DOOM2 and DOOM10 make the three.
    EXPECT_EQ("find DOOM*: 3 matches", texts[1]);
    EXPECT_EQ("find *.NONE: 0 matches", texts[2]);
}

}  // namespace
