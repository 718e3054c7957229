// FILES.BBS and FILES.CBS byte for byte after a visit.
#include <gtest/gtest.h>

#include "harness.h"

using namespace th;

namespace {
// Ends in CR LF, so it adds 46 bytes to each entry.
const std::string tail = " - Transferred CDROM file ready for download\r\n";
}

TEST(DoorListings, visit_without_transfer_leaves_header_and_closing_only) {
    Site s;
    // The map names a directory but no file in it, so the name typed is a miss and the second CR,
    // an empty answer, ends the visit.
    s.map("*D:\\\n");
    Result r = s.door("nothing.zip\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({}), read_file(s.dl + "/FILES.CBS"));
}

TEST(DoorListings, entry_lines) {
    struct Case {
        std::string name;
        size_t size;
        std::string line;
    };
    // The name is right-aligned to 15 columns, then come a space and the size right-aligned to 7:
    // "FOO.ZIP" gets 8 spaces before it, 512 gets 4 more after the separator.
    const Case cases[] = {
        {"FOO.ZIP", 512, "        FOO.ZIP     512" + tail},        // 69 bytes, as long as the rules
        {"ABCDEFGH.ZIP", 1, "   ABCDEFGH.ZIP       1" + tail},     // a 12-character name fills its field
        {"A", 0, "              A       0" + tail},
        {"X.Y", 9999999, "            X.Y 9999999" + tail},
        {"BIG.DAT", 12345678, "        BIG.DAT 12345678" + tail},  // eight digits widen the field
    };
    for (const Case& c : cases) {
        // A fresh site per case, so each listing holds one entry.
        Site s;
        write_file(s.disc + "/" + c.name, std::string(c.size, 'z'));
        s.map("*D:\\\n" + c.name + "\n");
        // No empty answer follows the name; the end of the input closes the visit.
        Result r = s.door(c.name + "\r");
        EXPECT_EQ(0, r.status) << c.name;
        EXPECT_EQ(listing::bbs({c.line}), read_file(s.dl + "/FILES.BBS")) << c.name;
        EXPECT_EQ(listing::cbs({c.line}), read_file(s.dl + "/FILES.CBS")) << c.name;
        // Ties the helper that other tests build their expectations with to the lines spelled out
        // above.
        EXPECT_EQ(c.line, listing::entry(c.name, c.size));
    }
    // 15 + 1 + 7 + 46, with CR LF counted.
    EXPECT_EQ(69u, cases[0].line.size());
}

TEST(DoorListings, two_transfers_and_a_miss_between_them) {
    Site s;
    mkdirs(s.disc + "/SUB");
    write_file(s.disc + "/FOO.ZIP", std::string(512, 'f'));
    write_file(s.disc + "/SUB/ABCDEFGH.ZIP", "12345");
    s.map("*D:\\\nFOO.ZIP\n*D:\\SUB\\\nABCDEFGH.ZIP\n");
    // CR LF must count as one line end: an LF read as an empty answer would end the visit after
    // FOO.ZIP.
    Result r = s.door("foo.zip\r\nnone.zip\r\nabcdefgh.zip\r\n\r\n");
    EXPECT_EQ(0, r.status);
    // In the order fetched, with no line for the miss; the directory check below is in name order
    // instead.
    const std::vector<std::string> entries = {"        FOO.ZIP     512" + tail, "   ABCDEFGH.ZIP       5" + tail};
    EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
    EXPECT_EQ(std::vector<std::string>({"ABCDEFGH.ZIP", "FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl));
    EXPECT_EQ("12345", read_file(s.dl + "/ABCDEFGH.ZIP"));
}
