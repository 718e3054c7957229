// shelflist on a small described disc: FILES.BBS with continuation lines,
// DESCRIPT.ION with a quoted name, a zip and a tar with FILE_ID.DIZ, files
// with long host names; as a directory, as an image and on a shelf. The
// catalogue is read back with unzip and Python's zipfile.
#include <gtest/gtest.h>
#include <algorithm>
#include <tuple>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include "catalogue_tree.h"
#include "harness.h"
#include "image_iso.h"
#include "log_catcher.h"

using namespace th;

namespace {

const std::string kDate = "2026-03-04";
const std::string kMark = "shelflist: list of CDROM files sorted by description";

// The disc: `long_names` adds the files a directory disc shows by alias.
void lay_out(const std::string& root, bool long_names) {
    mkdirs(root + "/UTILS");
    // UTILS\EMPTY.TXT has a line of FILES.BBS without a word: this one counts.
    std::string ion = "README.TXT Read this first\r\n";
    write_file(root + "/UTILS/DESCRIPT.ION", "empty.txt Nothing in it\r\npkzip.exe not this: FILES.BBS comes first\r\n");
    if (long_names) {
        ion = "\"Long File Name.text\" The long-named one\r\n" + ion;
        write_file(root + "/Long File Name.text", "long\n");
        write_file(root + "/Collected shareware of the year nineteen ninety-four.txt", "many\n");
    }
    write_file(root + "/DESCRIPT.ION", ion);
    write_file(root + "/README.TXT", "read me\n");
    make_archive(root + "/GAME.ZIP", "zip",
                 {{"FILE_ID.DIZ", "Chess 2.0 - play against the PC\r\nVGA, mouse\r\n\x1a"}, {"CHESS.EXE", "MZ chess"}});
    write_file(root + "/UTILS/FILES.BBS",
               "PKZIP.EXE   Zip archiver, version 2.04g\r\n"
               "            | makes and mends zip files\r\n"
               "   for DOS 3.3 and up\r\n"
               "TOOLS.TAR   \x1b[1;31mTools\x1b[0m for the \asysop\r\n"
               "EMPTY.TXT\r\n");
    write_file(root + "/UTILS/PKZIP.EXE", "MZ pkzip");
    write_file(root + "/UTILS/EMPTY.TXT", "");
    make_archive(root + "/UTILS/TOOLS.TAR", "tar", {{"FILE_ID.DIZ", "not this one: FILES.BBS comes first"}});
    make_archive(root + "/UTILS/ARC.TAR", "tar", {{"FILE_ID.DIZ", "Archive tools\n"}, {"ARC.EXE", "MZ arc"}});
    date_tree(root);
}

struct Entry {
    std::string name, dir;
    std::vector<std::string> text;
};

// The catalogue of the disc under `top` ("D:\" or a shelf disc's "D:\DISC1\"),
// in its order.
std::vector<Entry> described(const std::string& top, bool long_names) {
    std::vector<Entry> e = {
        {"ARC.TAR", top + "UTILS\\", {"Archive tools"}},
        {"GAME.ZIP", top, {"Chess 2.0 - play against the PC", "VGA, mouse"}},
    };
    if (long_names)
        e.push_back({"COLLEC~1.TXT", top, {"Collected shareware of the year nineteen", "ninety-four.txt"}});
    e.push_back({"EMPTY.TXT", top + "UTILS\\", {"Nothing in it"}});
    e.push_back({"README.TXT", top, {"Read this first"}});
    if (long_names) e.push_back({"LONGFI~1.TEX", top, {"The long-named one"}});
    e.push_back({"TOOLS.TAR", top + "UTILS\\", {"Tools for the sysop"}});
    e.push_back({"PKZIP.EXE", top + "UTILS\\", {"Zip archiver, version 2.04g", "makes and mends zip files", "for DOS 3.3 and up"}});
    return e;
}
std::vector<Entry> undescribed(const std::string& top) {
    return {{"DESCRIPT.ION", top, {}}, {"DESCRIPT.ION", top + "UTILS\\", {}}, {"FILES.BBS", top + "UTILS\\", {}}};
}

// Where a DOS path of the catalogue lies on the host.
using HostOf = std::function<std::string(const Entry&)>;

std::string text_of(const std::vector<Entry>& d, const std::vector<Entry>& u, const HostOf& host) {
    std::string s = cat_head(d.size() + u.size(), d.size());
    for (const Entry& e : d) s += cat_entry(e.name, file_size(host(e)), kDate, e.dir, e.text);
    s += kUndescribed;
    for (const Entry& e : u) s += cat_entry(e.name, file_size(host(e)), kDate, e.dir);
    return s;
}

// On a directory disc the host file of an entry: its alias undone by hand.
std::string dir_host(const std::string& root, const Entry& e) {
    std::string rel = e.dir.substr(3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    std::string name = e.name;
    if (name == "LONGFI~1.TEX") name = "Long File Name.text";
    if (name == "COLLEC~1.TXT") name = "Collected shareware of the year nineteen ninety-four.txt";
    return root + "/" + rel + name;
}

TEST(CatalogueDisc, directory_disc_gives_the_exact_catalogue) {
    Site s;
    lay_out(s.disc, true);
    ASSERT_EQ(0, shelfscan(s).status);
    Result r = shelflist(s);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kListBanner + written(11, 8), r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(text_of(described("D:\\", true), undescribed("D:\\"),
                      [&](const Entry& e) { return dir_host(s.disc, e); }),
              catalogue_text(s));
    EXPECT_EQ(kMark, catalogue_comment(s));
    // Nothing else is left in the download directory, hidden or not.
    EXPECT_EQ(std::vector<std::string>{"DESCRIPT.ZIP"}, list_dir(s.dl));
}

// The layout byte for byte, as a caller's viewer shows it.
TEST(CatalogueDisc, catalogue_text_byte_for_byte) {
    Site s;
    mkdirs(s.disc + "/UTILS");
    write_file(s.disc + "/UTILS/FILES.BBS",
               "lha.exe     LHA for DOS\r\n"
               "ARJ.EXE     arj archiver\r\n"
               "            | version 2.41\r\n");
    write_file(s.disc + "/UTILS/ARJ.EXE", std::string(1234, 'a'));
    write_file(s.disc + "/UTILS/LHA.EXE", std::string(56789, 'l'));
    write_file(s.disc + "/README.TXT", "hello");
    date_tree(s.disc);
    ASSERT_EQ(0, shelfscan(s).status);
    ASSERT_EQ(0, shelflist(s).status);
    EXPECT_EQ("List of CDROM files on drive D:, sorted by description\r\n"
              "4 files, 2 described\r\n"
              "\r\n"
              "ARJ.EXE             1234 2026-03-04  D:\\UTILS\\\r\n"
              "    arj archiver\r\n"
              "    version 2.41\r\n"
              "\r\n"
              "LHA.EXE            56789 2026-03-04  D:\\UTILS\\\r\n"
              "    LHA for DOS\r\n"
              "\r\n"
              "Files without a description, by name:\r\n"
              "\r\n"
              "FILES.BBS             79 2026-03-04  D:\\UTILS\\\r\n"
              "README.TXT             5 2026-03-04  D:\\\r\n",
              catalogue_text(s));
}

TEST(CatalogueDisc, image_disc_gives_the_same_catalogue) {
    for (const char* tool : {"xorriso -as mkisofs", "genisoimage"}) {
        Site s;
        const std::string tree = s.dir / "tree", image = s.dir / "disc.iso";
        lay_out(tree, false);
        ASSERT_TRUE(make_image(tool, tree, image)) << tool;
        point_d(s, "../disc.iso");
        ASSERT_EQ(0, shelfscan(s).status);
        Result r = shelflist(s);
        EXPECT_EQ(kListBanner + written(9, 6), r.out) << tool;
        EXPECT_EQ(text_of(described("D:\\", false), undescribed("D:\\"),
                          [&](const Entry& e) { return dir_host(tree, e); }),
                  catalogue_text(s))
            << tool;
    }
}

// Two discs of a shelf holding the same files: each description twice,
// the first disc's first.
TEST(CatalogueDisc, shelf_lists_every_disc_ties_by_directory) {
    Site s;
    mkdirs(s.dir / "shelf");
    lay_out(s.dir / "shelf/one", false);
    lay_out(s.dir / "shelf/tree", false);
    ASSERT_TRUE(make_image("xorriso -as mkisofs", s.dir / "shelf/tree", s.dir / "shelf/two.iso"));
    write_file(s.dir / "shelf/discs.shelf", "DISC2 two.iso\nDISC1 one\n");
    point_d(s, "../shelf/discs.shelf");
    ASSERT_EQ(0, shelfscan(s).status);
    Result r = shelflist(s);
    EXPECT_EQ(kListBanner + written(18, 12), r.out);
    auto interleave = [](std::vector<Entry> a, std::vector<Entry> b) {
        std::vector<Entry> out;
        for (size_t i = 0; i < a.size(); ++i) {
            out.push_back(a[i]);
            out.push_back(b[i]);
        }
        return out;
    };
    std::vector<Entry> d = interleave(described("D:\\DISC1\\", false), described("D:\\DISC2\\", false));
    // The undescribed by name, then directory: a disc's subdirectory before the next disc.
    std::vector<Entry> u = undescribed("D:\\DISC1\\"), two = undescribed("D:\\DISC2\\");
    u.insert(u.end(), two.begin(), two.end());
    std::sort(u.begin(), u.end(), [](const Entry& a, const Entry& b) { return std::tie(a.name, a.dir) < std::tie(b.name, b.dir); });
    EXPECT_EQ(text_of(d, u,
                      [&](const Entry& e) {
                          Entry plain = e;
                          plain.dir = "D:\\" + e.dir.substr(9);
                          return dir_host(s.dir / "shelf/one", plain);
                      }),
              catalogue_text(s));
}

// A DESCRIPT.ZIP that shelflist did not write is the sysop's: it stays
// byte for byte; one that it wrote is replaced.
TEST(CatalogueDisc, sysops_own_catalogue_is_kept) {
    Site s;
    lay_out(s.disc, false);
    ASSERT_EQ(0, shelfscan(s).status);
    const std::string zip = s.dl + "/DESCRIPT.ZIP";
    const struct {
        const char* what;
        std::string bytes;
    } own[] = {
        {"a zip without a comment", ""},
        {"a zip with a comment of its own", "comment"},
        {"not a zip at all", "DESCRIPT.TXT by hand"},
        {"empty", "empty"},
    };
    for (const auto& c : own) {
        if (c.bytes == "" || c.bytes == "comment") {
            make_archive(zip, "zip", {{"DESCRIPT.TXT", "the sysop's own list\r\n"}});
            if (c.bytes == "comment") sh("echo 'the sysop wrote this' | zip -qz " + q(zip));
        } else {
            write_file(zip, c.bytes == "empty" ? "" : c.bytes);
        }
        const std::string before = read_file(zip);
        Result r = shelflist(s);
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ(kListBanner + "DESCRIPT.ZIP in the download directory is not one shelflist wrote: it is kept as it is\r\n",
                  r.out)
            << c.what;
        EXPECT_EQ(before, read_file(zip)) << c.what;
    }
    ::unlink(zip.c_str());
    ASSERT_EQ(0, shelflist(s).status);
    const std::string first = catalogue_text(s);
    write_file(s.disc + "/README.TXT", "read me, longer now\n");
    date_tree(s.disc);
    EXPECT_EQ(kListBanner + written(9, 6), shelflist(s).out);
    EXPECT_NE(first, catalogue_text(s));
    EXPECT_NE(std::string::npos, catalogue_text(s).find("README.TXT            20 "));
}

// The programs' usual messages; the old catalogue stays whatever fails.
TEST(CatalogueDisc, missing_map_cfg_and_unwritable_directory) {
    Site s;
    lay_out(s.disc, false);
    Result r = shelflist(s);
    EXPECT_EQ(kListBanner + "Error opening cdrom.map file\r\n", r.out);
    EXPECT_FALSE(exists(s.dl + "/DESCRIPT.ZIP"));
    ASSERT_EQ(0, shelfscan(s).status);
    ASSERT_EQ(0, shelflist(s).status);
    const std::string old = read_file(s.dl + "/DESCRIPT.ZIP");
    ::unlink((s.dir / "cdrom.cfg").c_str());
    EXPECT_EQ(kListBanner + "Error opening CDROM.CFG input file\r\n", shelflist(s).out);
    s.cfg("D");
    EXPECT_EQ(kListBanner + "CDROM.CFG names no download directory\r\n", shelflist(s).out);
    s.cfg("D" + s.dl);
    // A disc that cannot be read: no catalogue of nothing in place of the old one.
    point_d(s, "../missing.iso");
    EXPECT_EQ(kListBanner + "Error reading CDROM disk\r\n", shelflist(s).out);
    write_file(s.dir / "garbage.iso", random_bytes(100000, 9));
    point_d(s, "../garbage.iso");
    EXPECT_EQ(kListBanner + "Error reading CDROM disk\r\n", shelflist(s).out);
    ::unlink((s.dir / "dosdevices/d:").c_str());
    EXPECT_EQ(kListBanner + "Error reading CDROM disk\r\n", shelflist(s).out);
    EXPECT_EQ(old, read_file(s.dl + "/DESCRIPT.ZIP"));
    point_d(s, "../disc");
    // A download directory that cannot take a file: mounted read-only for the run.
    RunOptions ro;
    const std::string dl = s.dl;
    ro.in_child = [dl] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dl.c_str(), dl.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dl.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(125);
    };
    write_file(s.disc + "/README.TXT", "changed");
    r = shelflist(s, ro);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kListBanner + "Error opening DESCRIPT.ZIP output file\r\n", r.out);
    EXPECT_EQ(old, read_file(s.dl + "/DESCRIPT.ZIP"));
    EXPECT_EQ(std::vector<std::string>{"DESCRIPT.ZIP"}, list_dir(s.dl));
}

// A signal ends the run with the old catalogue in place and nothing of the
// new one left. The FILES.BBS of 64 MB keeps it busy past the signal.
TEST(CatalogueDisc, signal_keeps_the_old_catalogue) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        Site s;
        lay_out(s.disc, false);
        ASSERT_EQ(0, shelfscan(s).status);
        ASSERT_EQ(0, shelflist(s).status);
        const std::string old = read_file(s.dl + "/DESCRIPT.ZIP");
        std::string big;
        for (int i = 0; i < 1000000; ++i) big += "NOSUCH.TXT  a line of the big list, one of a million.\r\n";
        write_file(s.disc + "/UTILS/FILES.BBS", big);
        RunOptions o;
        bool sent = false;
        o.on_out = [&](pid_t pid, const std::string& out) {
            if (!sent && out.find("- Listing the CDROM files -\r\n") != std::string::npos) {
                kill(pid, sig);
                sent = true;
            }
        };
        Result r = shelflist(s, o);
        EXPECT_TRUE(sent);
        EXPECT_EQ(0, r.status) << sig;
        EXPECT_EQ(kListBanner, r.out) << sig;
        EXPECT_EQ(old, read_file(s.dl + "/DESCRIPT.ZIP")) << sig;
        EXPECT_EQ(std::vector<std::string>{"DESCRIPT.ZIP"}, list_dir(s.dl)) << sig;
    }
}

// On a terminal the progress line is overwritten in place, then cleared.
TEST(CatalogueDisc, progress_on_a_terminal) {
    Site s;
    lay_out(s.disc, false);
    ASSERT_EQ(0, shelfscan(s).status);
    std::string out = sh("cd " + q(s.dir.path()) + " && script -qec " + q(bin("shelflist")) + " /dev/null");
    EXPECT_NE(std::string::npos, out.find("  1 disc, 2 directories, 9 files\r")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(60, ' ') + "\rDESCRIPT.ZIP written: 9 files, 6 described")) << out;
}

TEST(CatalogueDisc, record_says_what_was_written) {
    Site s;
    lay_out(s.disc, false);
    ASSERT_EQ(0, shelfscan(s).status);
    lc::LogCatcher log;
    RunOptions o;
    o.in_child = log.in_child();
    ASSERT_EQ(0, shelflist(s, o).status);
    std::vector<lc::Record> recs = log.take();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ("shelflist", recs[0].ident);
    EXPECT_EQ(0u, recs[0].text.find("DESCRIPT.ZIP written in ")) << recs[0].text;
    EXPECT_NE(std::string::npos, recs[0].text.find(": 9 files, 6 described, 0 named in the map not found, 0 sort runs"))
        << recs[0].text;
}

}  // namespace
