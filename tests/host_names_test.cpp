// DOS names, aliases, paths and wildcards: what a real directory cannot show
// on its own (its listing order is the host's, its collisions are rare).
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "dos/dosname.h"
#include "dos/dospath.h"

namespace {

// The two lists run in parallel: dos[i] is the name expected for host[i], so results stay in the
// caller's order even though numbers are handed out in byte order.
struct NamesCase {
    std::vector<std::string> host, dos;
};

}  // namespace

TEST(HostNames, dos_names_and_aliases) {
    // Aliases are built from what is left after dropping invalid characters: "Long File Name.text"
    // loses its spaces, keeps six characters as LONGFI, takes ~1 and has its extension cut to TEX.
    // In the "Long Filing" row both names reduce to LONGFI, and 'e' sorts before 'i', so the
    // second entry gets ~1.
    const NamesCase cases[] = {
        {{"Long File Name.text"}, {"LONGFI~1.TEX"}},
        {{"readme.txt"}, {"README.TXT"}},
        {{"README.TXT", "readme.txt"}, {"README.TXT", "README~1.TXT"}},  // first in byte order keeps it
        {{"readme.txt", "README.TXT"}, {"README~1.TXT", "README.TXT"}},  // whatever the listing order
        {{"Readme.Txt", "readme.txt", "README.TXT"}, {"README~1.TXT", "README~2.TXT", "README.TXT"}},
        {{"LONGFI~1.TEX", "Long File Name.text"}, {"LONGFI~1.TEX", "LONGFI~2.TEX"}},  // a taken alias is skipped
        {{"Long Filing.text", "Long File Name.text"}, {"LONGFI~2.TEX", "LONGFI~1.TEX"}},
        {{"Long File Name.text", "Long File Name.doc"}, {"LONGFI~1.TEX", "LONGFI~1.DOC"}},  // counted per extension
        {{"a+b,c.d;e"}, {"ABC~1.DE"}},  // invalid characters dropped
        {{"+++.txt"}, {"_~1.TXT"}},     // nothing valid left of the basis
        {{"verylongname"}, {"VERYLO~1"}},
        {{"foo.tar.gz"}, {"FOOTAR~1.GZ"}},  // the last dot splits
        {{"name."}, {"NAME~1"}},
        {{" space.txt"}, {"SPACE~1.TXT"}},
        {{"123456789.txt"}, {"123456~1.TXT"}},
        {{"caf\xe9.txt"}, {"CAF~1.TXT"}},  // a byte of 0x80 or above is no DOS character
        {{"caf\xc3\xa9.txt", "CAF~1.TXT"}, {"CAF~2.TXT", "CAF~1.TXT"}},  // UTF-8: both bytes dropped, never half
        {{"ARCHIVE.TAR", "x.jpeg"}, {"ARCHIVE.TAR", "X~1.JPE"}},
    };
    for (const NamesCase& c : cases) EXPECT_EQ(c.dos, dos::dos_names(c.host)) << testing::PrintToString(c.host);
}

TEST(HostNames, from_ten_on_the_basis_is_shortened) {
    std::vector<std::string> host;
    // The zero padding makes byte order agree with the index. Without it "longname_10" would sort
    // before "longname_2" and the expected numbers would not follow the loop.
    for (int i = 1; i <= 12; ++i) host.push_back("longname_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt");
    std::vector<std::string> want;
    for (int i = 1; i <= 9; ++i) want.push_back("LONGNA~" + std::to_string(i) + ".TXT");
    // Eight characters hold six of the basis plus "~9", but only five plus "~10", hence LONGN
    // instead of LONGNA.
    for (int i = 10; i <= 12; ++i) want.push_back("LONGN~" + std::to_string(i) + ".TXT");
    EXPECT_EQ(want, dos::dos_names(host));
    // An 8.3 name that a shortened alias would take pushes it to the next number.
    host.push_back("LONGN~10.TXT");
    // Indexes 9 to 11 are the names numbered 10 to 12. With ~10 occupied, each of them moves up by
    // one, while the nine one-digit aliases stay as they were.
    want[9] = "LONGN~11.TXT", want[10] = "LONGN~12.TXT", want[11] = "LONGN~13.TXT";
    want.push_back("LONGN~10.TXT");
    EXPECT_EQ(want, dos::dos_names(host));
}

// Numbering where bases meet once cut, and where 8.3 names stand among the
// numbers: each row as the numbering gave it before it was made linear.
TEST(HostNames, alias_numbers_where_bases_meet) {
    auto named = [](const char* fmt, int from, int to) {
        std::vector<std::string> v;
        for (int i = from; i < to; ++i) v.push_back(dos::strf(fmt, i));
        return v;
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::string> spaced;  // "a b.c", "a  b.c", ...: one basis of two characters
    for (int i = 1; i <= 12; ++i) spaced.push_back("a" + std::string(size_t(i), ' ') + "b.c");
    spaced.push_back("AB~10.C");
    const NamesCase cases[] = {
        // Two bases of one cut: the second's numbers from 10 on follow the first's.
        {join(named("abcdex %02d.txt", 0, 12), named("abcdey %02d.txt", 0, 12)),
         join(join(named("ABCDEX~%d.TXT", 1, 10), named("ABCDE~%d.TXT", 10, 13)),
              join(named("ABCDEY~%d.TXT", 1, 10), named("ABCDE~%d.TXT", 13, 16)))},
        // A basis too short to cut keeps its numbers past 10 whole.
        {spaced, {"AB~13.C", "AB~12.C", "AB~11.C", "AB~9.C", "AB~8.C", "AB~7.C", "AB~6.C", "AB~5.C", "AB~4.C",
                  "AB~3.C", "AB~2.C", "AB~1.C", "AB~10.C"}},
        // 8.3 names that hold numbers, before and after the cut.
        {join(named("scanne %d.jpg", 0, 14), {"SCANN~10.JPG", "SCANN~12.JPG", "SCANNE~3.JPG"}),
         {"SCANNE~1.JPG", "SCANNE~2.JPG", "SCANNE~8.JPG", "SCANNE~9.JPG", "SCANN~11.JPG", "SCANN~13.JPG",
          "SCANN~14.JPG", "SCANN~15.JPG", "SCANN~16.JPG", "SCANN~17.JPG", "SCANNE~4.JPG", "SCANNE~5.JPG",
          "SCANNE~6.JPG", "SCANNE~7.JPG", "SCANN~10.JPG", "SCANN~12.JPG", "SCANNE~3.JPG"}},
        // A basis that holds a tilde and digits of its own.
        {{"a~1 b.txt", "a~1 c.txt", "A~1B~1.TXT", "a~1~2 x.txt", "a~1b.txt"},
         {"A~1B~2.TXT", "A~1C~1.TXT", "A~1B~1.TXT", "A~1~2X~1.TXT", "A~1B.TXT"}},
    };
    for (const NamesCase& c : cases) EXPECT_EQ(c.dos, dos::dos_names(c.host)) << testing::PrintToString(c.host);
}

TEST(HostNames, aliases_are_unique_and_8_3) {
    std::vector<std::string> host;
    // All 300 names share one basis and the extension DAT, so the numbers reach three digits,
    // where only four characters of the basis still fit.
    for (int i = 0; i < 300; ++i) host.push_back("Some Long Name " + std::to_string(i) + ".data");
    // This real name occupies the first alias the others would get, so a generator that ignored it
    // would produce a duplicate.
    host.push_back("SOMELO~1.DAT");
    auto dos = dos::dos_names(host);
    std::set<std::string> seen(dos.begin(), dos.end());
    // The set collapses duplicates, so equal sizes mean that no two names, generated or real, are
    // the same.
    EXPECT_EQ(host.size(), seen.size());
    for (const std::string& d : dos) EXPECT_TRUE(dos::is_83(d)) << d;
}

TEST(HostNames, is_83) {
    // Lower case passes, and the limits are eight characters, then three. A dot needs something on
    // both sides of it.
    const std::pair<const char*, bool> cases[] = {
        {"A", true},           {"ABCDEFGH.ABC", true}, {"a.txt", true},  {"A~1.TXT", true}, {"A\xe9", false},
        {"ABCDEFGHI", false},  {"A.ABCD", false},      {".A", false},    {"A.", false},     {"A.B.C", false},
        {"A B", false},        {"A+B", false},         {"", false},      {"A\x01", false},  {"[A]", false},
        {"A=B", false},        {"A\\B", false},        {"A/B", false},   {"A:B", false},    {"A*", false},
        {"A?", false},         {"A|B", false},         {"A\"B", false},  {"A;B", false},    {"A,B", false},
        {"A<B", false},        {"A>B", false},         {"*D:\\", false}, {"A\x7f", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(want, dos::is_83(name)) << testing::PrintToString(name);
}

TEST(HostNames, parse_path) {
    char* cwd_c = getcwd(nullptr, 0);
    dos::Components cwd;
    // Each pass starts at a slash and takes the text up to the next one: "/srv/bbs" yields "srv"
    // and leaves "/bbs", which yields "bbs" and ends the loop.
    for (std::string rest = cwd_c; !rest.empty();) {
        size_t s = rest.find('/', 1);
        std::string part = rest.substr(1, s == std::string::npos ? std::string::npos : s - 1);
        // A working directory of "/" gives one empty part, which must not become a component.
        if (!part.empty()) cwd.push_back(part);
        rest = s == std::string::npos ? "" : rest.substr(s);
    }
    free(cwd_c);
    // Works on a copy, so that each relative case extends the same working directory.
    auto in_cwd = [&](dos::Components more) {
        dos::Components c = cwd;
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    struct Case {
        const char* path;
        // The drive letter is expected in upper case even when typed in lower case; 0 marks a host
        // path.
        char drive;
        dos::Components parts;
    };
    // A ".." removes the last component, or nothing at the root: in D:\A\B\..\..\..\C the first
    // two empty the list, the third has no effect, and C is left.
    const Case cases[] = {
        {"D:\\GAMES\\FOO.ZIP", 'D', {"GAMES", "FOO.ZIP"}},
        {"d:/games/foo.zip", 'D', {"games", "foo.zip"}},  // case is left to the drive
        {"D:\\\\GAMES//\\FOO.ZIP", 'D', {"GAMES", "FOO.ZIP"}},
        {"D:\\GAMES\\..\\FOO.ZIP", 'D', {"FOO.ZIP"}},
        {"D:\\..\\..\\FOO.ZIP", 'D', {"FOO.ZIP"}},  // held at the root
        {"D:\\A\\B\\..\\..\\..\\C", 'D', {"C"}},
        {"D:\\.\\A\\.\\B\\", 'D', {"A", "B"}},
        {"D:", 'D', {}},
        {"D:\\", 'D', {}},
        {"/srv/bbs/cdrom\\", 0, {"srv", "bbs", "cdrom"}},
        {"\\srv\\bbs", 0, {"srv", "bbs"}},
        {"/../../etc", 0, {"etc"}},
        {"//a//b", 0, {"a", "b"}},
        {"rel/x", 0, in_cwd({"rel", "x"})},
        {"1:\\x", 0, in_cwd({"1:", "x"})},  // no drive letter: a host path
    };
    for (const Case& c : cases) {
        dos::DosPath p = dos::parse_path(c.path);
        EXPECT_EQ(c.drive, p.drive) << c.path;
        EXPECT_EQ(c.parts, p.parts) << c.path;
    }
}

TEST(HostNames, wild_match) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A missing extension counts as an empty one, so "*.*" and "FOO.*" both match FOO. A "?"
    // inside the name needs a character to stand for, so "F?O" does not match FO.
    const Case cases[] = {
        {"*.*", "FOO.ZIP", true}, {"*.*", "FOO", true},      {"*.ZIP", "FOO.ZIP", true}, {"*.ZIP", "FOO.ARJ", false},
        {"F?O.*", "FOO.ZIP", true}, {"F?O.*", "FO.ZIP", false}, {"FOO", "FOO", true},     {"FOO", "FOO.ZIP", false},
        {"FOO.*", "FOO", true},   {"foo.zip", "FOO.ZIP", true}, {"FOO.Z*", "FOO.ZIP", true}, {"FO*.ZIP", "FOOBAR.ZIP", true},
        {"FOO.ZIP", "FOO.ZIPX", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.match, dos::wild_match(c.pattern, c.name)) << c.pattern << " " << c.name;
}

TEST(HostNames, upcase_changes_only_a_to_z) {
    std::string all;
    // Starts at 1, leaving out the zero byte, and runs through 255 so that bytes above ASCII are
    // covered too.
    for (int i = 1; i < 256; ++i) all += char(i);
    std::string want = all;
    // The expected text is worked out by plain byte ranges, independent of the locale: 'a' is 97
    // and becomes 65, 'A', while neighbours such as '{' stay.
    for (char& c : want)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    EXPECT_EQ(want, dos::upcased(all));
}
