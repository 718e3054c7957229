// shelfscan on real trees: the exact bytes of CDROM.MAP and of the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"

using namespace th;

namespace {

// Every scan prints this first, a failing one too, so the failure tests expect it with the error
// line after it; --help and --version do not start with it.
const std::string banner = " \r\n- Mapping the CDROM disk -\r\n";

// The mapper finds its disc through cdrom.cfg and dosdevices/ in the door directory, so a test
// steers it by changing those, not by arguments.
Result scan(Site& s, const RunOptions& o = {}) { return run("shelfscan", s.dir.path(), "", o); }

RunOptions with_args(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    return o;
}

// Root files in several host spellings, two levels, and what must stay out:
// a third level, a dot file, FIFOs (which must not block the walk) and a link
// that leaves the disc.
void lay_out_tree(const std::string& disc) {
    mkdirs(disc + "/GAMES/ARCADE/DEEP");
    // A directory whose name has an extension must still become a header, not a name line of BIG.
    mkdirs(disc + "/BIG/PART1.DAT");
    write_file(disc + "/README.TXT", "read me\r\n");
    write_file(disc + "/setup.exe", "MZ");
    // No 8.3 name, so the map holds a short one: six letters in upper case without the spaces,
    // "~1", and the extension cut to three, LONGFI~1.TEX.
    write_file(disc + "/Long File Name.text", "long");
    write_file(disc + "/.hidden", "dot");
    // A failed ASSERT here leaves only this helper; the calling test goes on with half a tree.
    ASSERT_EQ(0, mkfifo((disc + "/PIPE").c_str(), 0644));
    symlink_to("/etc", disc + "/ETC");
    write_file(disc + "/GAMES/FOO.ZIP", std::string(300, 'f'));
    write_file(disc + "/GAMES/RO.TXT", "read-only files are files (0x21)");
    ASSERT_EQ(0, chmod((disc + "/GAMES/RO.TXT").c_str(), 0444));
    ASSERT_EQ(0, mkfifo((disc + "/GAMES/FIFO.DAT").c_str(), 0644));
    write_file(disc + "/GAMES/ARCADE/PAC.ZIP", "pac");
    write_file(disc + "/GAMES/ARCADE/DEEP/GONE.TXT", "third level");
    write_file(disc + "/BIG/A.TXT", "a");
    write_file(disc + "/BIG/PART1.DAT/B.TXT", "b");
}

// Names stand in sorted order, not in the order the tree was written. A directory's own files come
// before its subdirectories, and BIG's subdirectory before GAMES, since a name line belongs to the
// nearest header above it.
const std::string tree_map = crlf_lines({
    "*D:\\",
    "LONGFI~1.TEX",
    "README.TXT",
    "SETUP.EXE",
    "*D:\\BIG\\",
    "A.TXT",
    "*D:\\BIG\\PART1.DAT\\",
    "B.TXT",
    "*D:\\GAMES\\",
    "FOO.ZIP",
    "RO.TXT",
    "*D:\\GAMES\\ARCADE\\",
    "PAC.ZIP",
});

}  // namespace

TEST(MapperMap, tree_of_two_levels_gives_exact_map_and_banner) {
    Site s;
    lay_out_tree(s.disc);
    RunOptions o;
    o.timeout_s = 30;  // a FIFO that blocked the walk would hang here
    Result r = scan(s, o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(banner, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(tree_map, read_file(s.dir / "CDROM.MAP"));
}

TEST(MapperMap, drive_letter_comes_from_cdrom_cfg_as_written) {
    struct Case {
        const char* cfg;
        std::string map;
    } cases[] = {
        {"DC:\\BBS\\CDROM", crlf_lines({"*D:\\", "README.TXT", "*D:\\SUB\\", "X.ZIP"})},
        {"D", crlf_lines({"*D:\\", "README.TXT", "*D:\\SUB\\", "X.ZIP"})},
        {"D\r\n", crlf_lines({"*D:\\", "README.TXT", "*D:\\SUB\\", "X.ZIP"})},  // an editor's line end
        {"d:\\bbs", crlf_lines({"*d:\\", "README.TXT", "*d:\\SUB\\", "X.ZIP"})},  // hand-edited, kept lower case
        {"E", ""},  // a drive with no entry is no disc: no map is made
    };
    // Only the first character of cdrom.cfg reaches the map: "DC:\BBS\CDROM" and a bare "D" give
    // the same headers.
    for (const auto& c : cases) {
        Site s;
        mkdirs(s.disc + "/SUB");
        write_file(s.disc + "/README.TXT", "r");
        write_file(s.disc + "/SUB/X.ZIP", "x");
        s.cfg(c.cfg);
        Result r = scan(s);
        EXPECT_EQ(0, r.status) << c.cfg;
        // An empty map in a row marks the drive without an entry, which adds two lines to the
        // screen: the error and its reason.
        EXPECT_EQ(banner + (c.map.empty() ? screen::line(screen::read_disc) + "E: has no entry in dosdevices/\r\n" : ""), r.out)
            << c.cfg;
        EXPECT_EQ(c.map, read_file(s.dir / "CDROM.MAP")) << c.cfg;
    }
}

TEST(MapperMap, failures_print_one_line_and_leave_the_old_map) {
    const std::string old_map = crlf_lines({"*D:\\", "OLD.ZIP"});
    enum Setup { no_cfg, empty_cfg, read_only_map, map_is_dir };
    struct Case {
        Setup setup;
        std::string message;
    } cases[] = {
        {no_cfg, screen::line(screen::open_cfg)},
        {empty_cfg, screen::line(screen::no_drive)},
        {read_only_map, screen::line(screen::open_map_output)},
        {map_is_dir, screen::line(screen::open_map_output)},
    };
    for (const auto& c : cases) {
        Site s;
        // The disc holds a name the old map lacks, so a map written in spite of the failure cannot
        // pass for the old one.
        write_file(s.disc + "/NEW.ZIP", "n");
        std::string map = s.dir / "CDROM.MAP";
        if (c.setup == map_is_dir) {
            mkdirs(map);
        } else {
            write_file(map, old_map);
        }
        if (c.setup == no_cfg) ::remove((s.dir / "cdrom.cfg").c_str());
        if (c.setup == empty_cfg) s.cfg("");
        // A rename over the map would succeed whatever the file's own mode, as it asks leave of
        // the directory; the mapper has to refuse a read-only map by itself.
        if (c.setup == read_only_map) chmod(map.c_str(), 0444);
        Result r = scan(s);
        // Failure does not show in the exit status, which stays 0; the line on the screen is the
        // only sign.
        EXPECT_EQ(0, r.status) << c.message;
        EXPECT_EQ(banner + c.message, r.out);
        EXPECT_EQ("", r.err);
        if (c.setup != map_is_dir) {
            EXPECT_EQ(old_map, read_file(map)) << c.message;
        }
    }
}

TEST(MapperMap, rerun_after_disc_change_replaces_the_whole_map) {
    Site s;
    lay_out_tree(s.disc);
    ASSERT_EQ(0, scan(s).status);
    ASSERT_EQ(tree_map, read_file(s.dir / "CDROM.MAP"));
    // The next disc is much smaller: nothing of the first map may survive.
    ASSERT_EQ(0, std::system(("rm -rf '" + s.disc + "'/*").c_str()));
    write_file(s.disc + "/ONLY.TXT", "o");
    Result r = scan(s);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(banner, r.out);
    // The first map has 144 bytes and this one 16, so writing over the old file without cutting it
    // would leave a tail. The shell's * passes over dot names, so .hidden is still on the disc and
    // must stay out again.
    EXPECT_EQ(crlf_lines({"*D:\\", "ONLY.TXT"}), read_file(s.dir / "CDROM.MAP"));
}

TEST(MapperMap, help_and_version_touch_no_file_and_other_arguments_are_ignored) {
    for (const char* arg : {"--help", "--version"}) {
        Site s;
        // With a file to map and a valid drive, a scan that did start would leave a CDROM.MAP.
        write_file(s.disc + "/A.TXT", "a");
        Result r = scan(s, with_args({arg}));
        EXPECT_EQ(0, r.status) << arg;
        // Searching backwards from position 0 can match only there, so 0 means that the output
        // begins with the program's name.
        EXPECT_EQ(0u, r.out.rfind("shelfscan", 0)) << r.out;
        EXPECT_EQ("", r.err);
        EXPECT_FALSE(exists(s.dir / "CDROM.MAP")) << arg;
    }
    Site s;
    write_file(s.disc + "/A.TXT", "a");
    Result r = scan(s, with_args({"3", "/tmp/DOOR.SYS"}));  // a BBS's node number and drop file
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(banner, r.out);
    EXPECT_EQ(crlf_lines({"*D:\\", "A.TXT"}), read_file(s.dir / "CDROM.MAP"));
}
