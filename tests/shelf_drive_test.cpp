// Drive D as a shelf of discs: images made by xorriso and genisoimage, a
// host directory and a disc that is missing, behind one .shelf file. What
// the mapper writes, what the door copies, what a search shows and refuses,
// and what the sysop's record says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "dos_search.h"
#include "harness.h"
#include "image_iso.h"
#include "iso_writer.h"
#include "log_catcher.h"

using namespace th;

namespace {

const std::string banner = " \r\n- Mapping the CDROM disk -\r\n";

Result scan(Site& s, const RunOptions& o = {}) { return run("shelfscan", s.dir.path(), "", o); }

std::string real(const std::string& p) {
    char* r = realpath(p.c_str(), nullptr);
    std::string s = r ? r : p;
    free(r);
    return s;
}

// A site whose drive D is the shelf file shelf/discs.shelf; discs lie beside it.
struct ShelfSite : Site {
    std::string shelf = dir / "shelf";
    explicit ShelfSite(const std::string& text) {
        mkdirs(shelf);
        write_file(shelf + "/discs.shelf", text);
        point_d(*this, "../shelf/discs.shelf");
    }
    std::string file() const { return real(shelf + "/discs.shelf"); }
};

// What each disc holds. INFO.TXT is on two discs: the first in the map wins.
struct Collection {
    std::string pong = random_bytes(30000, 21), tetris = random_bytes(12000, 22), manual = random_bytes(25001, 23),
                zip = random_bytes(9999, 24);
    void lay_out(ShelfSite& s) const {
        const std::string a = s.dir / "src/arcade", d = s.dir / "src/docs", t = s.shelf + "/tree";
        mkdirs(a + "/games/old/deeper");
        write_file(a + "/info.txt", "arcade info");
        write_file(a + "/games/pong.zip", pong);
        write_file(a + "/games/old/tetris.zip", tetris);
        write_file(a + "/games/old/deeper/third.txt", "below the disc's two levels");
        mkdirs(d);
        write_file(d + "/manual.txt", manual);
        write_file(d + "/Long File Name.text", "long");
        mkdirs(t + "/util");
        write_file(t + "/Info.txt", "tree info");
        write_file(t + "/Long File Name.text", "tree long");
        write_file(t + "/util/zip.exe", zip);
    }
};

const std::string collection_shelf =
    "# the collection\n"
    "arcade arcade.iso\r\n"
    "  Docs \t docs.iso  \n"
    "\n"
    "TREE tree\n"
    "gone missing.iso\n";

const std::string collection_map = crlf_lines({
    "*D:\\",
    "*D:\\ARCADE\\", "INFO.TXT", "*D:\\ARCADE\\GAMES\\", "PONG.ZIP", "*D:\\ARCADE\\GAMES\\OLD\\", "TETRIS.ZIP",
    "*D:\\DOCS\\", "LONG_FIL.TEX", "MANUAL.TXT",
    "*D:\\GONE\\",
    "*D:\\TREE\\", "INFO.TXT", "LONGFI~1.TEX", "*D:\\TREE\\UTIL\\", "ZIP.EXE",
});

void make_collection(ShelfSite& s, const Collection& c) {
    c.lay_out(s);
    ASSERT_TRUE(make_image("xorriso -as mkisofs -R -J", s.dir / "src/arcade", s.shelf + "/arcade.iso"));
    ASSERT_TRUE(make_image("genisoimage -quiet", s.dir / "src/docs", s.shelf + "/docs.iso"));
}

}  // namespace

TEST(ShelfDrive, images_a_directory_and_a_missing_disc_map_and_fetch_end_to_end) {
    ShelfSite s(collection_shelf);
    Collection c;
    make_collection(s, c);

    Result m = scan(s);
    EXPECT_EQ(0, m.status);
    EXPECT_EQ(banner + "disc GONE (line 6 of " + s.file() + ") cannot be read: missing.iso: No such file or directory\r\n",
              m.out);
    EXPECT_EQ("", m.err);
    EXPECT_EQ(collection_map, read_file(s.dir / "CDROM.MAP"));

    Result r = s.door("pong.zip\rtetris.zip\rmanual.txt\rlong_fil.tex\rlongfi~1.tex\rzip.exe\rinfo.txt\rthird.txt\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("PONG.ZIP", 30000) + screen::prompt(false) +
                  screen::transfer("TETRIS.ZIP", 12000) + screen::prompt(false) +
                  screen::transfer("MANUAL.TXT", 25001) + screen::prompt(false) + screen::transfer("LONG_FIL.TEX", 4) +
                  screen::prompt(false) + screen::transfer("LONGFI~1.TEX", 9) + screen::prompt(false) +
                  screen::transfer("ZIP.EXE", 9999) + screen::prompt(false) + screen::transfer("INFO.TXT", 11) +
                  screen::prompt(false) + screen::miss("THIRD.TXT") + screen::prompt(false) + screen::end(),
              r.out);
    EXPECT_EQ(c.pong, read_file(s.dl + "/PONG.ZIP"));
    EXPECT_EQ(c.tetris, read_file(s.dl + "/TETRIS.ZIP"));
    EXPECT_EQ(c.manual, read_file(s.dl + "/MANUAL.TXT"));
    EXPECT_EQ("long", read_file(s.dl + "/LONG_FIL.TEX"));
    EXPECT_EQ("tree long", read_file(s.dl + "/LONGFI~1.TEX"));
    EXPECT_EQ(c.zip, read_file(s.dl + "/ZIP.EXE"));
    EXPECT_EQ("arcade info", read_file(s.dl + "/INFO.TXT")) << "the first disc in the map wins";
    EXPECT_EQ(listing::bbs({listing::entry("PONG.ZIP", 30000), listing::entry("TETRIS.ZIP", 12000),
                            listing::entry("MANUAL.TXT", 25001), listing::entry("LONG_FIL.TEX", 4),
                            listing::entry("LONGFI~1.TEX", 9), listing::entry("ZIP.EXE", 9999),
                            listing::entry("INFO.TXT", 11)}),
              read_file(s.dl + "/FILES.BBS"));
}

// A disc is reached by its path in the map alone: a hand-made map that names
// a file on the second disc by the first disc's directory misses it.
TEST(ShelfDrive, each_path_reaches_its_own_disc) {
    ShelfSite s(collection_shelf);
    Collection c;
    make_collection(s, c);
    s.map("*D:\\\n*D:\\ARCADE\\\nMANUAL.TXT\n*D:\\DOCS\\\nINFO.TXT\n");
    Result r = s.door("manual.txt\r\r");
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_input), r.out);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}

// The searches the programs make, in this process: the root lists the discs
// (no . and ..), a disc lists as a directory, everything is read-only.
TEST(ShelfDrive, search_shows_discs_and_every_write_is_refused) {
    ShelfSite s(collection_shelf);
    Collection c;
    make_collection(s, c);
    // A run opens each drive once, so this test takes a letter of its own.
    symlink_to("../shelf/discs.shelf", s.dir / "dosdevices/s:");
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(s.dir.path().c_str()));
    using E = std::vector<std::pair<std::string, int>>;
    EXPECT_TRUE(dos::is_shelf("S:\\"));
    EXPECT_FALSE(dos::is_shelf(s.dl));
    EXPECT_EQ((E{{"ARCADE", 0x10}, {"DOCS", 0x10}, {"GONE", 0x10}, {"TREE", 0x10}}), search("S:\\*.*"));
    EXPECT_EQ((E{{".", 0x10}, {"..", 0x10}, {"INFO.TXT", 0x21}, {"LONGFI~1.TEX", 0x21}, {"UTIL", 0x10}}),
              search("s:\\tree\\*.*"));
    EXPECT_EQ((E{{".", 0x10}, {"..", 0x10}, {"OLD", 0x10}, {"PONG.ZIP", 0x21}}), search("S:\\ARCADE\\GAMES\\*.*"));
    EXPECT_EQ((E{{".", 0x10}, {"..", 0x10}}), search("S:\\GONE\\*.*")) << "a missing disc is an empty directory";
    EXPECT_EQ(E{}, search("S:\\NOSUCH\\*.*"));
    EXPECT_TRUE(dos::fopen("S:\\TREE\\UTIL\\ZIP.EXE", "rb"));
    for (const char* mode : {"wb", "wt"}) {
        EXPECT_FALSE(dos::fopen("S:\\TREE\\INFO.TXT", mode)) << mode;
        EXPECT_FALSE(dos::fopen("S:\\TREE\\NEW.TXT", mode)) << mode;
        EXPECT_FALSE(dos::fopen("S:\\ARCADE\\NEW.TXT", mode)) << mode;
        EXPECT_FALSE(dos::fopen("S:\\NEW.TXT", mode)) << mode;
    }
    EXPECT_EQ(-1, dos::remove("S:\\TREE\\INFO.TXT"));
    EXPECT_FALSE(dos::Replacement::open("S:\\TREE\\INFO.TXT", "wb", ".part"));
    EXPECT_FALSE(dos::Replacement::open("S:\\TREE\\NEW.TXT", "wb", ".part"));
    std::unique_ptr<dos::DirLock> held;
    EXPECT_EQ(dos::Locked::missing, dos::lockdir("S:\\TREE", held));
    EXPECT_EQ(0, chdir(old));
    free(old);
    EXPECT_EQ("tree info", read_file(s.shelf + "/tree/Info.txt"));
    EXPECT_FALSE(exists(s.shelf + "/tree/NEW.TXT") || exists(s.shelf + "/tree/OTHER.TXT"));
}

// A FIFO with no writer and a terminal with nobody typing would hold any
// read for ever; as discs they are empty directories, at once.
TEST(ShelfDrive, a_fifo_or_a_character_device_as_a_disc_never_blocks) {
    ShelfSite s("fifo pipe\ntty tty\nzero /dev/zero\nok ok\n");
    ASSERT_EQ(0, mkfifo((s.shelf + "/pipe").c_str(), 0644));
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    symlink_to(ptsname(master), s.shelf + "/tty");
    mkdirs(s.shelf + "/ok");
    write_file(s.shelf + "/ok/file.txt", "ok");
    RunOptions o;
    o.timeout_s = 30;
    Result m = scan(s, o);
    EXPECT_EQ(0, m.status);
    auto unread = [&](const char* disc, int line, const char* path) {
        return "disc " + std::string(disc) + " (line " + std::to_string(line) + " of " + s.file() +
               ") cannot be read: " + path + ": neither an image, a CD-ROM device nor a directory";
    };
    EXPECT_EQ(banner + crlf_lines({unread("FIFO", 1, "pipe"), unread("TTY", 2, "tty"), unread("ZERO", 3, "/dev/zero")}),
              m.out);
    EXPECT_EQ(crlf_lines({"*D:\\", "*D:\\FIFO\\", "*D:\\OK\\", "FILE.TXT", "*D:\\TTY\\", "*D:\\ZERO\\"}),
              read_file(s.dir / "CDROM.MAP"));
    s.map("*D:\\\n*D:\\FIFO\\\nX.ZIP\n*D:\\TTY\\\nY.ZIP\n*D:\\OK\\\nFILE.TXT\n");
    for (const char* name : {"x.zip", "y.zip"}) {
        Result r = s.door(std::string("file.txt\r") + name + "\r\r", o);
        EXPECT_EQ(0, r.status) << name;
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FILE.TXT", 2) + screen::prompt(false) +
                      screen::searching() + screen::line(screen::open_input),
                  r.out)
            << name;
    }
    close(master);
}

// Links inside a directory disc follow a directory drive's rules, with the
// disc's own root as the limit: what lies beside the disc is off it, even
// on the same shelf.
TEST(ShelfDrive, a_link_that_leaves_a_directory_disc_is_refused) {
    ShelfSite s("tree tree\nlinked link-to-tree\n");
    const std::string t = s.shelf + "/tree";
    mkdirs(t + "/sub");
    write_file(t + "/sub/real.txt", "real");
    write_file(s.shelf + "/beside.txt", "beside the disc");
    symlink_to("sub/real.txt", t + "/in.txt");
    symlink_to("../beside.txt", t + "/up.txt");
    symlink_to(s.shelf + "/beside.txt", t + "/abs.txt");
    symlink_to("/etc/passwd", t + "/passwd.txt");
    symlink_to("..", t + "/updir");
    symlink_to(real(t) + "/sub", t + "/abssub");  // inside, named from the host's root
    symlink_to("tree", s.shelf + "/link-to-tree");
    Result m = scan(s);
    EXPECT_EQ(banner, m.out);
    // ABSSUB is SUB, walked once in each disc; LINKED is TREE by another
    // line, a disc of its own.
    EXPECT_EQ(crlf_lines({"*D:\\", "*D:\\LINKED\\", "IN.TXT", "*D:\\LINKED\\ABSSUB\\", "REAL.TXT", "*D:\\LINKED\\SUB\\",
                          "*D:\\TREE\\", "IN.TXT", "*D:\\TREE\\ABSSUB\\", "REAL.TXT", "*D:\\TREE\\SUB\\"}),
              read_file(s.dir / "CDROM.MAP"));
    s.map("*D:\\\n*D:\\TREE\\\nIN.TXT\nUP.TXT\nABS.TXT\nPASSWD.TXT\n*D:\\TREE\\UPDIR\\\nBESIDE.TXT\n");
    for (const char* name : {"up.txt", "abs.txt", "passwd.txt", "beside.txt"}) {
        Result r = s.door(std::string("in.txt\r") + name + "\r\r");
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("IN.TXT", 4) + screen::prompt(false) +
                      screen::searching() + screen::line(screen::open_input),
                  r.out)
            << name;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "IN.TXT"}), list_dir(s.dl)) << name;
    }
}

// One request opens one disc: the door touches no other image of the shelf,
// and the mapper opens each disc once.
TEST(ShelfDrive, the_door_opens_only_the_disc_on_its_path) {
    if (system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
    std::string text;
    Site src;
    write_file(src.disc + "/hit.zip", random_bytes(5000, 31));
    ASSERT_TRUE(make_image("xorriso -as mkisofs", src.disc, src.dir / "one.iso"));
    ShelfSite s("");
    for (int i = 1; i <= 30; ++i) {
        std::string n = "disc" + std::to_string(i);
        ASSERT_EQ(0, link((src.dir / "one.iso").c_str(), (s.shelf + "/" + n + ".iso").c_str()));
        text += n + " " + n + ".iso\n";
    }
    write_file(s.shelf + "/discs.shelf", text);
    auto opened = [&](const std::string& program, const std::string& input) {
        std::string trace = s.dir / "trace";
        std::string cmd = "cd '" + s.dir.path() + "' && printf '" + input + "' | strace -f -qq -e trace=open,openat -o '" +
                          trace + "' " + bin(program) + " >/dev/null 2>&1";
        EXPECT_EQ(0, system(cmd.c_str()));
        std::vector<std::string> isos;
        std::string log = read_file(trace);
        for (size_t at = log.find(".iso\""); at != std::string::npos; at = log.find(".iso\"", at + 1)) {
            size_t from = log.rfind('/', at) + 1;
            isos.push_back(log.substr(from, at + 4 - from));
        }
        std::sort(isos.begin(), isos.end());
        return isos;
    };
    std::vector<std::string> all = opened("shelfscan", "");
    EXPECT_EQ(30u, all.size());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end())) << "each disc once";
    EXPECT_NE(std::string::npos, read_file(s.dir / "CDROM.MAP").find("*D:\\DISC17\\\r\nHIT.ZIP\r\n"));
    s.map("*D:\\\n*D:\\DISC17\\\nHIT.ZIP\n");
    EXPECT_EQ(std::vector<std::string>{"disc17.iso"}, opened("shelfpull", "hit.zip\\r\\r"));
    EXPECT_EQ(5000u, read_file(s.dl + "/HIT.ZIP").size());
}

// What the sysop learns from a rescan: each skipped line with its number and
// why, each disc that cannot be read, on the screen after the banner and at
// warning in the record.
TEST(ShelfDrive, the_mapper_records_skipped_lines_and_unreadable_discs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    ShelfSite s(
        "# discs\n"
        "good good\n"
        "toolongname x.iso\n"
        "nopath\n"
        "GOOD again.iso\n"
        "inner inner.shelf\n"
        "gone gone.iso\n"
        "junk junk.iso\n"
        "sneaky sneaky.iso\n"
        "pipe pipe\n");
    mkdirs(s.shelf + "/good");
    write_file(s.shelf + "/good/a.txt", "a");
    write_file(s.shelf + "/junk.iso", random_bytes(100000, 5));
    write_file(s.shelf + "/other.shelf", "x x\n");
    symlink_to("other.shelf", s.shelf + "/sneaky.iso");
    ASSERT_EQ(0, mkfifo((s.shelf + "/pipe").c_str(), 0644));
    lc::LogCatcher log;
    RunOptions o;
    o.in_child = log.in_child();
    Result m = scan(s, o);
    EXPECT_EQ("", m.err);
    EXPECT_EQ(crlf_lines({"*D:\\", "*D:\\GONE\\", "*D:\\GOOD\\", "A.TXT", "*D:\\JUNK\\", "*D:\\PIPE\\", "*D:\\SNEAKY\\"}),
              read_file(s.dir / "CDROM.MAP"));
    const std::string f = s.file();
    const std::vector<std::string> told = {
        "line 3 of " + f + " skipped: the name is not a DOS name of 8.3 characters",
        "line 4 of " + f + " skipped: no path after the name",
        "line 5 of " + f + " skipped: the name of line 2 again",
        "line 6 of " + f + " skipped: the path names a shelf",
        "disc GONE (line 7 of " + f + ") cannot be read: gone.iso: No such file or directory",
        "disc JUNK (line 8 of " + f + ") cannot be read: junk.iso: it holds no readable ISO 9660 volume or directory",
        "disc PIPE (line 10 of " + f + ") cannot be read: pipe: neither an image, a CD-ROM device nor a directory",
        "disc SNEAKY (line 9 of " + f + ") cannot be read: sneaky.iso: it is a shelf",
    };
    EXPECT_EQ(banner + crlf_lines(told), m.out);
    std::vector<lc::Record> want;
    for (const std::string& t : told) want.push_back({"shelfscan", LOG_WARNING, t});
    want.push_back({"shelfscan", LOG_INFO, "CDROM.MAP written in " + s.dir.path() + " for drive D:\\: 7 lines"});
    EXPECT_EQ(want, log.take());
}

// A file named *.shelf in any case is a shelf, reached through links; one
// that names no disc is an empty drive.
TEST(ShelfDrive, a_shelf_in_any_case_and_an_empty_one) {
    {
        ShelfSite s("tree tree\n");
        mkdirs(s.shelf + "/tree");
        write_file(s.shelf + "/tree/a.txt", "a");
        ::rename((s.shelf + "/discs.shelf").c_str(), (s.shelf + "/DISCS.SHELF").c_str());
        symlink_to("DISCS.SHELF", s.shelf + "/current");
        point_d(s, "../shelf/current");
        scan(s);
        EXPECT_EQ(crlf_lines({"*D:\\", "*D:\\TREE\\", "A.TXT"}), read_file(s.dir / "CDROM.MAP"));
    }
    {
        ShelfSite s("");
        EXPECT_EQ(banner, scan(s).out);
        EXPECT_EQ(crlf_lines({"*D:\\"}), read_file(s.dir / "CDROM.MAP")) << "an empty shelf";
    }
}

// Three 8.3 components below the drive's root make headers of up to 43
// characters; the door fetches under them as under any other.
TEST(ShelfDrive, headers_three_full_names_deep) {
    ShelfSite s("longdisc.nam tree\n");
    const std::string deep = s.shelf + "/tree/firstdir.ext/secnddir.ext";
    mkdirs(deep);
    std::string bytes = random_bytes(20000, 41);
    write_file(deep + "/deepest.zip", bytes);
    scan(s);
    EXPECT_EQ(crlf_lines({"*D:\\", "*D:\\LONGDISC.NAM\\", "*D:\\LONGDISC.NAM\\FIRSTDIR.EXT\\",
                          "*D:\\LONGDISC.NAM\\FIRSTDIR.EXT\\SECNDDIR.EXT\\", "DEEPEST.ZIP"}),
              read_file(s.dir / "CDROM.MAP"));
    Result r = s.door("deepest.zip\r\r");
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("DEEPEST.ZIP", 20000) + screen::prompt(false) +
                  screen::end(),
              r.out);
    EXPECT_EQ(bytes, read_file(s.dl + "/DEEPEST.ZIP"));
}

// A directory disc of 50,000 long names, one of 40,000 hash-named files
// (as many bases), and an image disc whose root holds 60,000, map whole,
// each as the same disc does as a drive of its own (which holds its
// listings whole), and their aliases fetch.
TEST(ShelfDrive, big_directories_on_discs_map_as_their_drives_do) {
    const std::string tree_line = "big tree\n", hash_line = "hash tree\n", image_line = "img big.iso\n";
    for (const std::string& line : {tree_line, hash_line, image_line}) {
        ShelfSite s(line);
        std::string disc = s.shelf + "/tree", name = "BIG", alias = "LO~50001.TEX";
        if (line == hash_line) {
            mkdirs(disc);
            for (int i = 0; i < 40000; ++i) {
                char n[64];
                std::snprintf(n, sizeof n, "/%06x-d41d8cd98f00b204e9800998ecf8427e.bin", (i * 40503) % 0x1000000);
                write_file(disc + n, i == 31415 ? "the last" : "");
            }
            name = "HASH";
            alias = "D74F51~1.BIN";
        } else if (line == tree_line) {
            mkdirs(disc);
            for (int i = 0; i < 50000; ++i) {
                char n[64];
                std::snprintf(n, sizeof n, "/Long file name %05d.text", (i * 7919) % 50000);
                write_file(disc + n, "");
            }
            write_file(disc + "/Long file name 50000.text", "the last");
        } else {
            isow::Writer w;
            uint32_t x = w.put("x"), last = w.put("the last");
            std::vector<isow::Rec> recs;
            for (int i = 0; i <= 60000; ++i) {
                char n[64];
                std::snprintf(n, sizeof n, "LONG_NAME_NUMBER_%06d.TEXT;1", i);
                recs.push_back({n, i == 50000 ? last : x, i == 50000 ? 8u : 1u});
            }
            uint32_t root = w.dir(recs);
            disc = s.shelf + "/big.iso";
            write_file(disc, w.finish(root, w.dir_size));
            name = "IMG";
        }
        Site drive;
        point_d(drive, disc);
        RunOptions o;
        o.timeout_s = 120;
        run("shelfscan", drive.dir.path(), "", o);
        scan(s, o);
        std::string as_drive = read_file(drive.dir / "CDROM.MAP"), on_shelf = read_file(s.dir / "CDROM.MAP");
        ASSERT_EQ(0u, as_drive.find("*D:\\\r\n")) << name;
        EXPECT_LT(40000u, size_t(std::count(as_drive.begin(), as_drive.end(), '\n'))) << name;
        EXPECT_TRUE("*D:\\\r\n*D:\\" + name + "\\\r\n" + as_drive.substr(6) == on_shelf)
            << name << ": map of " << on_shelf.size() << " bytes, want " << as_drive.size() + 11;
        Result r = s.door(alias + "\r\r", o);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer(alias, 8) + screen::prompt(false) +
                      screen::end(),
                  r.out)
            << name;
    }
}

// However many discs a run passes through, one is open at a time: each
// search or open in another disc closes the one before.
TEST(ShelfDrive, one_disc_is_open_at_a_time) {
    Site src;
    write_file(src.disc + "/file.txt", "on every disc");
    ASSERT_TRUE(make_image("genisoimage -quiet", src.disc, src.dir / "one.iso"));
    ShelfSite s("");
    std::string text;
    for (int i = 0; i < 40; ++i) {
        std::string n = "disc" + std::to_string(i);
        if (i % 2) {
            mkdirs(s.shelf + "/" + n);
            write_file(s.shelf + "/" + n + "/file.txt", "on every disc");
        } else {
            ASSERT_EQ(0, link((src.dir / "one.iso").c_str(), (s.shelf + "/" + n + ".iso").c_str()));
            n += " " + n + ".iso";
        }
        text += (i % 2 ? n + " " + n : n) + "\n";
    }
    write_file(s.shelf + "/discs.shelf", text);
    symlink_to("../shelf/discs.shelf", s.dir / "dosdevices/t:");
    auto open_fds = [] { return list_dir("/proc/self/fd").size(); };
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(s.dir.path().c_str()));
    EXPECT_EQ(40u, search("T:\\*.*").size());
    const size_t before = open_fds();
    size_t most = 0;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            const std::string disc = "T:\\DISC" + std::to_string(i) + "\\";
            EXPECT_EQ(3u, search(disc + "*.*").size()) << disc;
            std::unique_ptr<dos::Stream> f = dos::fopen(disc + "FILE.TXT", "rb");
            ASSERT_TRUE(f) << disc;
            std::string line;
            EXPECT_TRUE(f->getline(line));
            EXPECT_EQ("on every disc", line);
            most = std::max(most, open_fds());
        }
    EXPECT_EQ(0, chdir(old));
    free(old);
    EXPECT_LE(most, before + 3) << "a disc's directory, its file, and the probe's own";
}

// What a visit may copy off a disc is bounded by that disc's own bytes: an
// image whose files overlap gives one of them (a name of the same extent is
// a link to its copy and costs nothing), a directory disc on the same shelf
// sets no bound, and what came off other discs does not count against a
// small one.
TEST(ShelfDrive, each_disc_bounds_what_a_visit_copies_off_it) {
    isow::Writer w;
    std::string shared = random_bytes(100000, 5);
    uint32_t at = w.put(shared);
    std::vector<isow::Rec> recs;
    recs.push_back({"F00.BIN;1", at, uint32_t(shared.size())});
    recs.push_back({"F01.BIN;1", at + 1, uint32_t(shared.size() - 2048)});  // the same bytes but the first block
    recs.push_back({"F02.BIN;1", at, uint32_t(shared.size())});
    uint32_t root = w.dir(recs);
    ShelfSite s("shared shared.iso\ntree tree\nsmall small.iso\n");
    write_file(s.shelf + "/shared.iso", w.finish(root, w.dir_size));
    isow::Writer w2;
    std::string little = random_bytes(10000, 7);
    uint32_t little_at = w2.put(little);
    uint32_t little_root = w2.dir({{"LITTLE.BIN;1", little_at, uint32_t(little.size())}});
    write_file(s.shelf + "/small.iso", w2.finish(little_root, w2.dir_size));
    ASSERT_LT(read_file(s.shelf + "/small.iso").size(), 100000u);
    ASSERT_LT(read_file(s.shelf + "/shared.iso").size(), 200000u);
    std::string big = random_bytes(300000, 6);
    mkdirs(s.shelf + "/tree");
    write_file(s.shelf + "/tree/big.bin", big);
    scan(s);
    Result r = s.door("f00.bin\rf01.bin\rf02.bin\rbig.bin\rlittle.bin\r\r");
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("F00.BIN", 100000) + screen::prompt(false) +
                  screen::searching() +
                  screen::over_limit("F01.BIN") +
                  screen::prompt(false) + screen::transfer("F02.BIN", 100000) + screen::prompt(false) +
                  screen::transfer("BIG.BIN", 300000) + screen::prompt(false) +
                  screen::transfer("LITTLE.BIN", 10000) + screen::prompt(false) + screen::end(),
              r.out);
    EXPECT_EQ(shared, read_file(s.dl + "/F00.BIN"));
    EXPECT_EQ(shared, read_file(s.dl + "/F02.BIN"));
    EXPECT_EQ(big, read_file(s.dl + "/BIG.BIN"));
    EXPECT_EQ(little, read_file(s.dl + "/LITTLE.BIN"));
    EXPECT_FALSE(exists(s.dl + "/F01.BIN"));
}

// A shelf mapped by a user who may not read some of its discs (an image of
// mode 0600, a directory of mode 0700, both root's): each is named on the
// screen with the host's own words, and the rest is mapped.
TEST(ShelfDrive, discs_the_user_may_not_read_are_named_as_such) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ShelfSite s("mine mine.iso\nlocked locked.iso\nsecret secret\n");
    TempDir tree;
    write_file(tree / "A.TXT", "a");
    ASSERT_TRUE(make_image("xorriso -as mkisofs", tree.path(), s.shelf + "/mine.iso"));
    ASSERT_TRUE(make_image("xorriso -as mkisofs", tree.path(), s.shelf + "/locked.iso"));
    ASSERT_EQ(0, chmod((s.shelf + "/locked.iso").c_str(), 0600));
    mkdirs(s.shelf + "/secret");
    write_file(s.shelf + "/secret/B.TXT", "b");
    ASSERT_EQ(0, chmod((s.shelf + "/secret").c_str(), 0700));
    ASSERT_EQ(0, chown(s.dir.path().c_str(), 65534, 65534));
    RunOptions o;
    o.in_child = [] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(124);
    };
    Result m = scan(s, o);
    EXPECT_EQ(0, m.status);
    const std::string f = s.file();
    EXPECT_EQ(banner + crlf_lines({"disc LOCKED (line 2 of " + f + ") cannot be read: locked.iso: Permission denied",
                                   "disc SECRET (line 3 of " + f + ") cannot be read: secret: Permission denied"}),
              m.out);
    EXPECT_EQ(crlf_lines({"*D:\\", "*D:\\LOCKED\\", "*D:\\MINE\\", "A.TXT", "*D:\\SECRET\\"}), read_file(s.dir / "CDROM.MAP"));
}
