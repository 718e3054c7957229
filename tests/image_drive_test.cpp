// Drive D as an ISO 9660 image made by the real tools: the map the mapper
// writes, the files the door copies out, and what a search shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "harness.h"
#include "image_iso.h"
#include "iso_writer.h"

using namespace th;

namespace {

Result scan(Site& s) { return run("shelfscan", s.dir.path(), ""); }

const std::string banner = " \r\n- Mapping the CDROM disk -\r\n";

// Lower-case sources, files of 0, 10,000 and several million bytes, three
// directory levels below the root (the third is never mapped).
struct Tree {
    std::string ten = random_bytes(10000, 11);
    std::string big = random_bytes(4500000, 12);
    void lay_out(const std::string& disc) const {
        mkdirs(disc + "/games/sub/deep");
        mkdirs(disc + "/docs");
        write_file(disc + "/readme.txt", "read me\r\n");
        write_file(disc + "/Long File Name.text", "long");
        write_file(disc + "/docs/notes.txt", "notes");
        write_file(disc + "/games/ten.bin", ten);
        write_file(disc + "/games/empty.dat", "");
        write_file(disc + "/games/sub/big.zip", big);
        write_file(disc + "/games/sub/deep/third.txt", "third level");
    }
};

// The tree's map; `long_name` is the DOS name of "Long File Name.text".
std::string tree_map(const std::string& long_name) {
    return crlf_lines({"*D:\\", long_name, "README.TXT", "*D:\\DOCS\\", "NOTES.TXT", "*D:\\GAMES\\", "EMPTY.DAT",
                       "TEN.BIN", "*D:\\GAMES\\SUB\\", "BIG.ZIP"});
}

// A site whose drive D is an image of its disc/ tree.
void image_site(Site& s, const std::string& tool) {
    ASSERT_TRUE(make_image(tool, s.disc, s.dir / "disc.iso")) << tool;
    point_d(s, "../disc.iso");
}

}  // namespace

// Level 1 names are the image's own 8.3 names; with Rock Ridge and Joliet on
// the disc the primary names still stand, as under DOS.
TEST(ImageDrive, level_1_images_map_and_copy_like_the_tree_with_primary_names) {
    Tree t;
    {
        Site s;
        t.lay_out(s.disc);
        Result r = scan(s);
        EXPECT_EQ(banner, r.out);
        EXPECT_EQ(tree_map("LONGFI~1.TEX"), read_file(s.dir / "CDROM.MAP")) << "as a directory";
    }
    for (const char* tool :
         {"genisoimage -quiet", "genisoimage -quiet -R -J", "xorriso -as mkisofs", "xorriso -as mkisofs -R -J"}) {
        Site s;
        t.lay_out(s.disc);
        image_site(s, tool);
        Result r = scan(s);
        EXPECT_EQ(0, r.status) << tool;
        EXPECT_EQ(banner, r.out) << tool;
        EXPECT_EQ("", r.err) << tool;
        EXPECT_EQ(tree_map("LONG_FIL.TEX"), read_file(s.dir / "CDROM.MAP")) << tool;

        r = s.door("ten.bin\r\nempty.dat\r\nbig.zip\r\nlong_fil.tex\r\nthird.txt\r\n\r\n");
        EXPECT_EQ(0, r.status) << tool;
        EXPECT_EQ("", r.err) << tool;
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("TEN.BIN", 10000) + screen::prompt(false) +
                      screen::transfer("EMPTY.DAT", 0) + screen::prompt(false) +
                      screen::transfer("BIG.ZIP", t.big.size()) + screen::prompt(false) +
                      screen::transfer("LONG_FIL.TEX", 4) + screen::prompt(false) + screen::miss("THIRD.TXT") +
                      screen::prompt(false) + screen::end(),
                  r.out)
            << tool;
        EXPECT_EQ(t.ten, read_file(s.dl + "/TEN.BIN")) << tool;
        EXPECT_TRUE(exists(s.dl + "/EMPTY.DAT")) << tool;
        EXPECT_EQ("", read_file(s.dl + "/EMPTY.DAT")) << tool;
        EXPECT_EQ(t.big, read_file(s.dl + "/BIG.ZIP")) << tool;
        EXPECT_EQ("long", read_file(s.dl + "/LONG_FIL.TEX")) << tool;
        EXPECT_EQ(listing::bbs({listing::entry("TEN.BIN", 10000), listing::entry("EMPTY.DAT", 0),
                                listing::entry("BIG.ZIP", t.big.size()), listing::entry("LONG_FIL.TEX", 4)}),
                  read_file(s.dl + "/FILES.BBS"))
            << tool;
    }
}

namespace {

const char* const long_names[][2] = {
    // source name, its contents
    {"Long File Name.text", "first long .text"},
    {"long file name one.text", "second long .text"},
    {"Long File Name.txt", "long .txt"},
    {"another_long_name.html", "html"},
    {"verylongname", "no extension"},
    {"readme.txt", "short"},
};

}  // namespace

// Level 2 and 3 names longer than 8.3 get aliases numbered in the byte order
// of the recorded names; directories too, and the door reaches files by them.
TEST(ImageDrive, long_names_get_aliases_that_the_door_can_fetch) {
    for (const char* tool :
         {"xorriso -as mkisofs -iso-level 2", "genisoimage -quiet -iso-level 2", "xorriso -as mkisofs -iso-level 3"}) {
        Site s;
        for (auto& n : long_names) write_file(s.disc + "/" + n[0], n[1]);
        mkdirs(s.disc + "/Program Files");
        write_file(s.disc + "/Program Files/setup.exe", "MZ");
        image_site(s, tool);
        Result r = scan(s);
        EXPECT_EQ(banner, r.out) << tool;
        EXPECT_EQ(crlf_lines({"*D:\\", "ANOTHE~1.HTM", "LONG_F~1.TEX", "LONG_F~1.TXT", "LONG_F~2.TEX", "README.TXT",
                              "VERYLO~1", "*D:\\PROGRA~1\\", "SETUP.EXE"}),
                  read_file(s.dir / "CDROM.MAP"))
            << tool;

        r = s.door("long_f~2.tex\r\nverylo~1\r\nsetup.exe\r\n\r\n");
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("LONG_F~2.TEX", 17) +
                      screen::prompt(false) + screen::transfer("VERYLO~1", 12) + screen::prompt(false) +
                      screen::transfer("SETUP.EXE", 2) + screen::prompt(false) + screen::end(),
                  r.out)
            << tool;
        EXPECT_EQ("second long .text", read_file(s.dl + "/LONG_F~2.TEX")) << tool;
        EXPECT_EQ("no extension", read_file(s.dl + "/VERYLO~1")) << tool;
        EXPECT_EQ("MZ", read_file(s.dl + "/SETUP.EXE")) << tool;
    }
}

// Directories past what a listing holds in memory, as genisoimage -l
// writes them: 55,000 long names in the root, and as many in a
// subdirectory beside its one short file. Both map whole, every name under
// its alias, and the door fetches from both.
TEST(ImageDrive, directories_of_55000_long_names_map_whole_and_fetch) {
    Site s;
    mkdirs(s.disc + "/SUB");
    for (const char* dir : {"", "/SUB"})
        for (int i = 0; i < 55000; ++i) {
            char n[64];
            std::snprintf(n, sizeof n, "/Long file name %05d.text", i);
            write_file(s.disc + dir + n, i == 12345 ? std::string("twelve") + dir : "");
        }
    write_file(s.disc + "/SUB/SHORT.TXT", "short");
    // The k-th name (from 1) is LONG_FILE_NAME_...; its basis is cut to fit the number.
    std::vector<std::string> aliases;
    for (int k = 1; k <= 55000; ++k) {
        std::string n = std::to_string(k);
        aliases.push_back(std::string("LONG_F").substr(0, 7 - n.size()) + "~" + n + ".TEX");
    }
    std::sort(aliases.begin(), aliases.end());
    std::string want = "*D:\\\r\n";
    for (const std::string& a : aliases) want += a + "\r\n";
    want += "*D:\\SUB\\\r\n";
    for (const std::string& a : aliases) want += a + "\r\n";
    want += "SHORT.TXT\r\n";
    // xorriso's untranslated names take it a minute on this tree: the bench's fixtures.
    for (const char* tool : {"genisoimage -quiet -l"}) {
        image_site(s, tool);
        RunOptions o;
        o.timeout_s = 120;
        Result r = run("shelfscan", s.dir.path(), "", o);
        EXPECT_EQ(banner, r.out) << tool;
        std::string map = read_file(s.dir / "CDROM.MAP");
        EXPECT_TRUE(want == map) << tool << ": map of " << map.size() << " bytes, want " << want.size();
        r = s.door("lo~12346.tex\r\nshort.txt\r\n\r\n", o);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("LO~12346.TEX", 6) +
                      screen::prompt(false) + screen::transfer("SHORT.TXT", 5) + screen::prompt(false) + screen::end(),
                  r.out)
            << tool;
        EXPECT_EQ("twelve", read_file(s.dl + "/LO~12346.TEX")) << tool;
    }
}

// Hash-named files on a level-3 disc: 40,000 bases of six characters that
// never meet, each its own alias, in a directory too big to hold.
TEST(ImageDrive, a_directory_of_hash_named_files_maps_whole_and_fetches) {
    std::vector<std::string> hashes;
    for (int i = 0; i < 40000; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%06X", (i * 40503) % 0x1000000);
        hashes.push_back(n);
    }
    std::sort(hashes.begin(), hashes.end());
    const std::string wanted = hashes[31415], alias = wanted + "~1.BIN";
    std::string want = "*D:\\\r\n";
    isow::Writer w;
    uint32_t x = w.put("x"), one = w.put("the one");
    std::vector<isow::Rec> recs;
    for (const std::string& h : hashes) {
        want += h + "~1.BIN\r\n";
        recs.push_back({h + "-D41D8CD98F00B204E9800998ECF8427E.BIN;1", h == wanted ? one : x, h == wanted ? 7u : 1u});
    }
    Site s;
    uint32_t root = w.dir(recs);
    write_file(s.dir / "disc.iso", w.finish(root, w.dir_size));
    point_d(s, "../disc.iso");
    RunOptions o;
    o.timeout_s = 120;
    Result r = run("shelfscan", s.dir.path(), "", o);
    EXPECT_EQ(banner, r.out);
    std::string map = read_file(s.dir / "CDROM.MAP");
    EXPECT_TRUE(want == map) << "map of " << map.size() << " bytes, want " << want.size();
    r = s.door(alias + "\r\n\r\n", o);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer(alias, 7) + screen::prompt(false) +
                  screen::end(),
              r.out);
    EXPECT_EQ("the one", read_file(s.dl + "/" + alias));
}

// Names as a crafted disc records them: one that begins with a dot is
// hidden, as on a directory drive, and bytes of 0x80 and above are dropped
// from an alias, so every name in the map can be typed.
TEST(ImageDrive, dot_names_are_hidden_and_bytes_above_ascii_get_aliases) {
    Site s;
    isow::Writer w;
    uint32_t a = w.put("a"), h = w.put("hidden"), c = w.put("caf\xc3\xa9");
    uint32_t root = w.dir({{"A.TXT;1", a, 1}, {".HIDDEN;1", h, 6}, {"CAF\xc3\xa9.TXT;1", c, 5}, {".DIR", a, 2048, isow::kDir}});
    write_file(s.dir / "disc.iso", w.finish(root, w.dir_size));
    point_d(s, "../disc.iso");
    Result r = scan(s);
    EXPECT_EQ(banner, r.out);
    EXPECT_EQ(crlf_lines({"*D:\\", "A.TXT", "CAF~1.TXT"}), read_file(s.dir / "CDROM.MAP"));
    r = s.door("caf~1.txt\r\n\r\n");
    EXPECT_EQ("", r.err);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("CAF~1.TXT", 5) + screen::prompt(false) +
                  screen::end(),
              r.out);
    EXPECT_EQ("caf\xc3\xa9", read_file(s.dl + "/CAF~1.TXT"));
}

// A file recorded in two sections (as level 3 stores files of 4 GiB and
// more) reads whole, the sections one after the other. The tools split only
// files above 4 GiB, so two files of one image become the two sections of
// one: the first record is marked "more follows", the second takes its name.
TEST(ImageDrive, file_in_two_sections_reads_whole) {
    std::string first = random_bytes(2 * iso::kBlock, 21), second = random_bytes(30000, 22);
    for (const char* tool : {"xorriso -as mkisofs -iso-level 3", "genisoimage -quiet -iso-level 3"}) {
        Site s;
        write_file(s.disc + "/parta.dat", first);
        write_file(s.disc + "/partb.dat", second);
        ASSERT_TRUE(make_image(tool, s.disc, s.dir / "base.iso")) << tool;
        std::string img = read_file(s.dir / "base.iso");
        size_t a = iso::record(img, "PARTA.DAT;1"), b = iso::record(img, "PARTB.DAT;1");
        ASSERT_NE(std::string::npos, a) << tool;
        ASSERT_NE(std::string::npos, b) << tool;
        ASSERT_EQ(a + uint8_t(img[a]), b) << tool << ": the records must follow each other";
        img[a + iso::kFlags] = char(uint8_t(img[a + iso::kFlags]) | iso::kNotFinal);
        img.replace(b + 33, 5, "PARTA");
        write_file(s.dir / "disc.iso", img);
        point_d(s, "../disc.iso");

        scan(s);
        EXPECT_EQ(crlf_lines({"*D:\\", "PARTA.DAT"}), read_file(s.dir / "CDROM.MAP")) << tool;
        Result r = s.door("parta.dat\r\n\r\n");
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("PARTA.DAT", 34096) +
                      screen::prompt(false) + screen::end(),
                  r.out)
            << tool;
        EXPECT_EQ(first + second, read_file(s.dl + "/PARTA.DAT")) << tool;
    }
}

// Nothing is written or deleted on a disc: the listings cannot be created in
// a download directory on it, and the purge leaves it alone.
TEST(ImageDrive, download_directory_on_an_image_cannot_take_the_listings) {
    Site s;
    mkdirs(s.disc + "/dl");
    write_file(s.disc + "/dl/old.zip", "old");
    image_site(s, "xorriso -as mkisofs");
    std::string before = read_file(s.dir / "disc.iso");
    for (const char* path : {"D:\\DL\\", "D:\\DL", "d:/dl/"}) {
        s.cfg(std::string("D") + path);
        Result r = s.door("old.zip\r\n\r\n");
        EXPECT_EQ(0, r.status) << path;
        EXPECT_EQ(screen::start() + screen::line(screen::open_cbs), r.out) << path;
    }
    EXPECT_EQ(before, read_file(s.dir / "disc.iso"));
}

namespace {

struct Found {
    std::string name;
    int attr;
    uint64_t size;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) { *os << f.name << " " << f.attr << " " << f.size; }

std::vector<Found> search(const std::string& pattern) {
    std::vector<Found> got;
    dos::ffblk ff;
    for (int done = dos::findfirst(pattern, &ff, 63); !done; done = dos::findnext(&ff))
        got.push_back({ff.ff_name, ff.ff_attrib, ff.ff_fsize});
    return got;
}

std::string slurp(const std::string& path) {
    auto f = dos::fopen(path, "rb");
    if (!f) return "<no open>";
    std::string s;
    char buf[4096];
    for (size_t n; (n = f->read(buf, sizeof buf)) > 0;) s.append(buf, n);
    return s;
}

}  // namespace

// What the programs' calls see on an image: dot entries outside the root,
// byte order, 0x10 and 0x21, the names each search step accepts, and no
// write or delete. The run opens drive I once, so this is the only test here
// that uses it.
TEST(ImageDrive, search_open_and_refusals_through_the_host_calls) {
    TempDir t;
    mkdirs(t / "src/Program Files/deep");
    for (auto& n : long_names) write_file(t / "src/" + n[0], n[1]);
    write_file(t / "src/Program Files/setup.exe", "MZ");
    write_file(t / "src/empty", "");
    ASSERT_TRUE(make_image("xorriso -as mkisofs -iso-level 2 -R -J", t / "src", t / "disc.iso"));
    mkdirs(t / "dosdevices");
    symlink_to("../disc.iso", t / "dosdevices/i:");
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(t.path().c_str()));

    EXPECT_EQ(std::vector<Found>({{"ANOTHE~1.HTM", 0x21, 4},
                                  {"EMPTY", 0x21, 0},
                                  {"LONG_F~1.TEX", 0x21, 16},
                                  {"LONG_F~1.TXT", 0x21, 9},
                                  {"LONG_F~2.TEX", 0x21, 17},
                                  {"PROGRA~1", 0x10, 0},
                                  {"README.TXT", 0x21, 5},
                                  {"VERYLO~1", 0x21, 12}}),
              search("I:\\*.*"));
    const std::vector<Found> program_files = {{".", 0x10, 0}, {"..", 0x10, 0}, {"DEEP", 0x10, 0}, {"SETUP.EXE", 0x21, 2}};
    for (const char* dir : {"I:\\PROGRA~1\\*.*", "i:/program_files/*.*", "I:\\PROGRAM_FILES\\DEEP\\..\\*.*"})
        EXPECT_EQ(program_files, search(dir)) << dir;
    EXPECT_EQ(std::vector<Found>({{".", 0x10, 0}, {"..", 0x10, 0}}), search("I:\\PROGRA~1\\DEEP\\*.*"));
    for (const char* none : {"I:\\README.TXT\\*.*", "I:\\NOWHERE\\*.*", "I:\\Program Files\\*.*"})
        EXPECT_EQ(std::vector<Found>(), search(none)) << none;

    // The recorded name, then the alias, then the recorded name in any case.
    for (auto [path, bytes] : std::initializer_list<std::pair<const char*, const char*>>{
             {"I:\\LONG_FILE_NAME_ONE.TEXT", "second long .text"},
             {"I:\\long_f~2.tex", "second long .text"},
             {"i:\\long_file_name.text", "first long .text"},
             {"I:\\PROGRA~1\\SETUP.EXE", "MZ"},
             {"I:\\EMPTY", ""},
             {"I:\\readme.txt", "short"}})
        EXPECT_EQ(bytes, slurp(path)) << path;
    // Neither the Joliet nor the Rock Ridge name reaches anything.
    for (const char* no : {"I:\\Long File Name.text", "I:\\PROGRA~1", "I:\\MISSING.TXT", "I:\\PROGRA~1\\DEEP"})
        EXPECT_EQ(nullptr, dos::fopen(no, "rb")) << no;
    for (const char* mode : {"wb", "wt"}) {
        EXPECT_EQ(nullptr, dos::fopen("I:\\README.TXT", mode)) << mode;
        EXPECT_EQ(nullptr, dos::fopen("I:\\NEW.TXT", mode)) << mode;
    }
    EXPECT_NE(0, dos::remove("I:\\README.TXT"));
    EXPECT_EQ("short", slurp("I:\\README.TXT"));

    ASSERT_EQ(0, chdir(old));
    free(old);
}

// Six names of one 2,000,000-byte file, as genisoimage records hard links
// (one extent) and as a directory drive holds them (one inode), in an image
// not much larger than the file: every name comes in one visit, each on the
// screen and in the listings as a copy, and the download directory holds
// the bytes once.
TEST(ImageDrive, hard_links_come_under_every_name) {
    const std::string body = random_bytes(2000000, 21);
    const char* names[] = {"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN", "F.BIN"};
    for (bool image : {true, false}) {
        Site s;
        write_file(s.disc + "/A.BIN", body);
        for (const char* n : names)
            if (std::string(n) != "A.BIN") {
                ASSERT_EQ(0, ::link((s.disc + "/A.BIN").c_str(), (s.disc + "/" + n).c_str()));
            }
        if (image) {
            ASSERT_TRUE(make_image("genisoimage", s.disc, s.dir / "disc.iso"));
            ASSERT_LT(read_file(s.dir / "disc.iso").size(), 2500000u);
            point_d(s, "../disc.iso");
        }
        ASSERT_EQ(banner, scan(s).out);
        std::string want = screen::start(), input;
        std::vector<std::string> entries;
        for (const char* n : names) {
            input += upcased(n) + "\r";
            want += screen::prompt(n == names[0]) + screen::transfer(n, body.size());
            entries.push_back(listing::entry(n, body.size()));
        }
        // The sysop's limit of a visit counts the bytes once too: 2,000 K
        // lets the file through once, and every name with it.
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--limit", "2000"}}) {
            SCOPED_TRACE(args.empty() ? "no --limit" : "--limit 2000");
            Result r = s.door(input + "\r", {args});
            EXPECT_EQ(want + screen::prompt(false) + screen::end(), r.out) << (image ? "image" : "directory");
            EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
            EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
            for (const char* n : names) EXPECT_EQ(body, read_file(s.dl + "/" + n)) << n;
            EXPECT_EQ("1\n", sh("ls -i " + s.dl + "/*.BIN | awk '{print $1}' | sort -u | wc -l")) << "one file, six names";
            EXPECT_EQ((std::vector<std::string>{"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN", "F.BIN", "FILES.BBS",
                                                "FILES.CBS"}),
                      list_dir(s.dl));
        }
    }
}
