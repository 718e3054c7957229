// Hostile discs under shelflist: a zip bomb's FILE_ID.DIZ, broken and
// locked archives, escape sequences in every kind of description, a
// FILES.BBS of megabytes on one line. Each costs a bounded read, never
// reaches the catalogue raw, and the rest of the disc is described.
#include <gtest/gtest.h>

#include "catalogue_tree.h"
#include "harness.h"
#include "log_catcher.h"

using namespace th;

namespace {

const std::string kDate = "2026-03-04";

// The catalogue's entries for one directory disc, in the catalogue's order.
struct Want {
    std::string name;
    std::vector<std::string> text;
};

std::string expected(Site& s, const std::vector<Want>& d, const std::vector<Want>& u) {
    std::string t = cat_head(d.size() + u.size(), d.size());
    for (const Want& w : d) t += cat_entry(w.name, file_size(s.disc + "/" + w.name), kDate, "D:\\", w.text);
    t += kUndescribed;
    for (const Want& w : u) t += cat_entry(w.name, file_size(s.disc + "/" + w.name), kDate, "D:\\");
    return t;
}

TEST(CatalogueHostile, zip_bomb_costs_a_few_reads) {
    Site s;
    // 300 MB in one deflated member of a few hundred KB.
    sh("python3 -c \"import zipfile,sys\n"
       "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
       "with z.open('FILE_ID.DIZ','w') as f:\n"
       "    f.write(b'Bomb, defused\\r\\n')\n"
       "    for i in range(300): f.write(b'A'*(1<<20))\n"
       "z.close()\" " + q(s.disc + "/BOMB.ZIP"));
    ASSERT_LT(file_size(s.disc + "/BOMB.ZIP"), 2u << 20);
    write_file(s.disc + "/AFTER.TXT", "after");
    write_file(s.disc + "/DESCRIPT.ION", "after.txt Still described\r\n");
    date_tree(s.disc);
    ASSERT_EQ(0, shelfscan(s).status);
    lc::LogCatcher log;
    RunOptions o;
    o.in_child = log.in_child();
    ASSERT_EQ(0, shelflist(s, o).status);
    EXPECT_EQ(expected(s, {{"BOMB.ZIP", {"Bomb, defused", std::string(45, 'A')}}, {"AFTER.TXT", {"Still described"}}},
                       {{"DESCRIPT.ION", {}}}),
              catalogue_text(s));
    // What the record counts of the archive: its directory and a few KiB
    // of the member, not the member.
    std::vector<lc::Record> recs = log.take();
    ASSERT_EQ(1u, recs.size());
    size_t at = recs[0].text.find("sort runs, ");
    ASSERT_NE(std::string::npos, at) << recs[0].text;
    EXPECT_LT(std::stoull(recs[0].text.substr(at + 11)), 1u << 20) << recs[0].text;
}

TEST(CatalogueHostile, broken_archives_give_no_description) {
    Site s;
    make_archive(s.dir / "good.zip", "zip", {{"FILE_ID.DIZ", "Good one\r\n"}, {"DATA.BIN", random_bytes(5000, 1)}});
    const std::string good = read_file(s.dir / "good.zip");
    write_file(s.disc + "/HALF.ZIP", good.substr(0, good.size() / 2));
    std::string nodir = good;
    nodir.replace(nodir.size() - 22, 4, "XXXX");  // the end record's signature
    write_file(s.disc + "/NOEND.ZIP", nodir);
    write_file(s.disc + "/NOISE.ZIP", random_bytes(70000, 2));
    write_file(s.disc + "/NOISE.RAR", "Rar!\x1a\x07\x00" + random_bytes(3000, 3));
    write_file(s.disc + "/NOISE.7Z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + random_bytes(3000, 4));
    make_archive(s.dir / "t.tar", "tar", {{"FILE_ID.DIZ", "Tar one\n"}});
    std::string tar = read_file(s.dir / "t.tar");
    tar[148] = 'X';  // the header's checksum
    write_file(s.disc + "/BADSUM.TAR", tar);
    write_file(s.disc + "/EMPTY.ZIP", "");
    mkdirs(s.dir / "diz");
    write_file(s.dir / "diz/FILE_ID.DIZ", "Locked\r\n");
    sh("cd " + q(s.dir / "diz") + " && zip -q -P secret " + q(s.disc + "/LOCKED.ZIP") + " FILE_ID.DIZ");
    write_file(s.disc + "/GOOD.ZIP", good);
    date_tree(s.disc);
    ASSERT_EQ(0, shelfscan(s).status);
    Result r = shelflist(s);
    EXPECT_EQ(kListBanner + written(9, 1), r.out);
    EXPECT_EQ(expected(s, {{"GOOD.ZIP", {"Good one"}}},
                       {{"BADSUM.TAR", {}}, {"EMPTY.ZIP", {}}, {"HALF.ZIP", {}}, {"LOCKED.ZIP", {}}, {"NOEND.ZIP", {}}, {"NOISE.7Z", {}},
                        {"NOISE.RAR", {}}, {"NOISE.ZIP", {}}}),
              catalogue_text(s));
}

// Nothing a disc holds paints the caller's screen: escape sequences and
// control bytes go, code page 437 stays, lines are cut at 45 and 10.
TEST(CatalogueHostile, descriptions_are_cleaned) {
    Site s;
    const std::string cp437 = "\xb0\xb1\xb2\xdb Box \xc9\xcd\xbb";
    std::string bbs =
        "CLEAR.TXT   \x1b[2J\x1b[1;1HClean \x1b]0;owned\a\x1b" "cscreen\x7f\x08 now\r\n"
        "            |\x1b[5mblink\x1b[0m\tand tab\r\n"
        "ART.TXT     " + cp437 + "\r\n"
        "LONG.TXT    " + std::string(60, 'L') + "\r\n";
    for (int i = 0; i < 12; ++i) bbs += "  line " + std::to_string(i) + "\r\n";
    write_file(s.disc + "/FILES.BBS", bbs);
    for (const char* n : {"CLEAR.TXT", "ART.TXT", "LONG.TXT"}) write_file(s.disc + "/" + n, n);
    make_archive(s.disc + "/ESC.ZIP", "zip", {{"FILE_ID.DIZ", "\x1b[31mRed\x1b[0m \x1bP1;2|secret\x1b\\diz\r\n\x9b\x1b"}});
    date_tree(s.disc);
    ASSERT_EQ(0, shelfscan(s).status);
    ASSERT_EQ(0, shelflist(s).status);
    std::vector<std::string> long_text = {std::string(45, 'L')};
    for (int i = 0; i < 9; ++i) long_text.push_back("line " + std::to_string(i));
    const std::string text = catalogue_text(s);
    EXPECT_EQ(expected(s,
                       {{"CLEAR.TXT", {"Clean screen now", "blink and tab"}},
                        {"LONG.TXT", long_text},
                        {"ESC.ZIP", {"Red diz", "\x9b"}},
                        {"ART.TXT", {cp437}}},  // 0x80 and above sort after ASCII
                       {{"FILES.BBS", {}}}),
              text);
    EXPECT_EQ(std::string::npos, text.find('\x1b'));
}

// A FILES.BBS line of megabytes is read past, not held: the file it names
// gets its first 45 characters, and the lines after it count as ever.
TEST(CatalogueHostile, files_bbs_of_megabytes_on_one_line) {
    Site s;
    std::string big = "BIG.DAT " + std::string(8 << 20, 'x') + "\r\nSMALL.DAT   small one\r\n" +
                      std::string(4 << 20, 'y') + "\r\n   not a continuation of anything\r\n";
    write_file(s.disc + "/FILES.BBS", big);
    write_file(s.disc + "/BIG.DAT", "big");
    write_file(s.disc + "/SMALL.DAT", "small");
    date_tree(s.disc);
    ASSERT_EQ(0, shelfscan(s).status);
    ASSERT_EQ(0, shelflist(s).status);
    EXPECT_EQ(expected(s, {{"SMALL.DAT", {"small one"}}, {"BIG.DAT", {std::string(45, 'x')}}}, {{"FILES.BBS", {}}}),
              catalogue_text(s));
}

}  // namespace
