// The shelf file's grammar as one table: which lines become discs (by name,
// with their paths), which are skipped and why. Every row is read whole, a
// byte at a time and in pieces, with the same result.
#include <gtest/gtest.h>

#include "volumes/shelffile.h"

namespace {

using Discs = std::vector<std::pair<std::string, std::string>>;  // name, path, in name order
using Skips = std::vector<std::pair<size_t, std::string>>;       // line, why

const std::string bad_name = "the name is not a DOS name of 8.3 characters";
const std::string no_path = "no path after the name";
const std::string a_shelf = "the path names a shelf";
// The limit counts name, blank and path but not the line end: the table's last row is 2 + 8190 =
// 8192 bytes before its CR LF and still becomes a disc.
const std::string too_long = "longer than 8192 bytes";
std::string again(size_t line) { return "the name of line " + std::to_string(line) + " again"; }

// One row of the grammar. Both lists are compared element by element, so `discs` must stand in
// byte order of the upper-cased names and `skipped` in line order.
struct Case {
    const char* what;
    // A text holding a NUL needs its length spelled out, as in the row of 25 bytes; a bare literal
    // would end at the first NUL.
    std::string text;
    Discs discs;
    Skips skipped;
};

// Must stay above `cases`: globals of one source file are initialized in order, and the rows copy
// this string.
const std::string megabyte(1 << 20, 'x');

const Case cases[] = {
    {"empty", "", {}, {}},
    {"comments and blank lines", "# my discs\n\n   \n\t# indented\n  \t\nA a.iso\n#B b.iso\n", {{"A", "a.iso"}}, {}},
    {"blanks at either end go, blanks inside the path stay", "  b \t  my disc.iso  \t\n", {{"B", "my disc.iso"}}, {}},
    {"a tab between name and path", "a\t/srv/a.iso\n", {{"A", "/srv/a.iso"}}, {}},
    {"CR LF", "A a.iso\r\nB b.iso\r\n\r\n# c\r\n", {{"A", "a.iso"}, {"B", "b.iso"}}, {}},
    {"a CR inside a line is the path's", "A a\r.iso\r\n", {{"A", "a\r.iso"}}, {}},
    {"the last line without a line end", "A a.iso\nB b.iso", {{"A", "a.iso"}, {"B", "b.iso"}}, {}},
    {"names upper-cased, in byte order", "zeta z\nalpha a\nMid.x m\n_1 u\n",
     {{"ALPHA", "a"}, {"MID.X", "m"}, {"ZETA", "z"}, {"_1", "u"}}, {}},
    {"the same name again, in either case", "Games g1.iso\nGAMES g2.iso\n\ngames g3\nother o\n",
     {{"GAMES", "g1.iso"}, {"OTHER", "o"}}, {{2, again(1)}, {4, again(1)}}},
    {"names that are not 8.3", "toolongname x\nab.cdef x\n.x y\na.b.c x\nwh*t x\nab. x\na;b x\n", {},
     {{1, bad_name}, {2, bad_name}, {3, bad_name}, {4, bad_name}, {5, bad_name}, {6, bad_name}, {7, bad_name}}},
    {"a name without a path", "alone\n  alone2   \r\nok ok.iso\n", {{"OK", "ok.iso"}}, {{1, no_path}, {2, no_path}}},
    {"a shelf naming a shelf, in any case; a directory of that name is a directory",
     "in inner.shelf\nup ../ALL.Shelf\ndir dir.shelf/\nplain shelf\n", {{"DIR", "dir.shelf/"}, {"PLAIN", "shelf"}},
     {{1, a_shelf}, {2, a_shelf}}},
    {"a skipped line leaves its name free", "a a.shelf\nA a.iso\n", {{"A", "a.iso"}}, {{1, a_shelf}}},
    {"NUL in a name or a path", std::string("nu\0l x\na a\0b.iso\nc c.iso\n", 25), {{"C", "c.iso"}},
     {{1, bad_name}, {2, "the path holds a NUL byte"}}},
    {"bytes of 0x80 and above: not in a name, kept in a path", "\xe9t\xe9 x\nc caf\xc3\xa9.iso\n",
     {{"C", "caf\xc3\xa9.iso"}}, {{1, bad_name}}},
    {"a line of a megabyte is skipped, the next one stays", "A " + megabyte + "\nB b.iso\n", {{"B", "b.iso"}},
     {{1, too_long}}},
    {"a comment of a megabyte is a comment", "# " + megabyte + "\r\nB b.iso", {{"B", "b.iso"}}, {}},
    {"a last line of a megabyte without a line end", "B b.iso\n" + megabyte, {{"B", "b.iso"}}, {{2, too_long}}},
    {"the longest line there may be, with its CR", "A " + std::string(8190, 'p') + "\r\n",
     {{"A", std::string(8190, 'p')}}, {}},
};

// `piece` must not be 0, or the loop would never advance. An empty text feeds nothing, so its
// result comes from finish() alone.
std::pair<Discs, Skips> parsed(const std::string& text, size_t piece) {
    shelf::Parser p;
    for (size_t i = 0; i < text.size(); i += piece) p.feed(std::string_view(text).substr(i, piece));
    // Only now can the parser know that a last line without a line end is complete.
    p.finish();
    Discs d;
    // Copied into strings, since `p` is gone once the function returns.
    for (const shelf::Disc& x : p.discs) d.push_back({std::string(x.name()), std::string(p.path(x))});
    Skips s;
    for (const shelf::Skipped& x : p.skipped) s.push_back({x.line, x.why});
    return {d, s};
}

}  // namespace

TEST(ShelfFile, grammar) {
    for (const Case& c : cases) {
        // The first size exceeds every text, so it reads whole. 7 cuts "A a.iso" from its CR LF;
        // 4096 brings the longest line's CR LF as a third piece of its own.
        for (size_t piece : {size_t(1) << 30, size_t(1), size_t(7), size_t(4096)}) {
            // The 8194-byte row stays under this bound, so the length limit is still tried byte by
            // byte.
            if (piece == 1 && c.text.size() > 100000) continue;  // a megabyte a byte at a time says nothing new
            auto [discs, skipped] = parsed(c.text, piece);
            EXPECT_EQ(c.discs, discs) << c.what << ", in pieces of " << piece;
            EXPECT_EQ(c.skipped, skipped) << c.what << ", in pieces of " << piece;
        }
    }
}

// parsed() drops the line numbers of discs, so this test asks the parser itself.
TEST(ShelfFile, a_disc_keeps_the_number_of_its_line) {
    shelf::Parser p;
    p.feed("# one\r\nb b.iso\r\n\r\na a.iso\r\n");
    p.finish();
    ASSERT_EQ(2u, p.discs.size());
    EXPECT_EQ(4u, p.discs[0].line);
    EXPECT_EQ(2u, p.discs[1].line);
}
