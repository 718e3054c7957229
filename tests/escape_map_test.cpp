// Hand-written and damaged maps: whatever CDROM.MAP holds, a request is
// either a name under one of this disc's directories or a miss. Nothing off
// the disc is read, nothing but the listings lands in the download directory.
#include <gtest/gtest.h>

#include "escape_tree.h"
#include "harness.h"

using namespace th;

namespace {

// FOO.ZIP is on the disc in GAMES and, with SECRET.TXT and PASSWD, in a
// directory beside it that drive C: also maps. Every request must miss.
struct HostileMap : Site {
    std::string outside = dir / "outside";
    HostileMap() {
        mkdirs(disc + "/GAMES");
        mkdirs(outside);
        write_file(disc + "/GAMES/FOO.ZIP", "on the disc");
        write_file(outside + "/FOO.ZIP", "beside the disc");
        write_file(outside + "/SECRET.TXT", "secret");
        write_file(outside + "/PASSWD", "root:x:0:0");
        symlink_to("../outside", dir / "dosdevices/c:");
    }
};

struct MapCase {
    const char* what;
    std::string map;  // LF, written as CR LF
    std::vector<std::string> requests;
};

std::string big(size_t n, char c) { return std::string(n, c); }

}  // namespace

TEST(EscapeMap, hostile_maps_only_miss) {
    const std::string garbage = random_bytes(64 * 1024, 99);
    const MapCase cases[] = {
        {"path-like name lines",
         "*D:\\\n..\\..\\ETC\\PASSWD\nGAMES\\FOO.ZIP\nD:\\GAMES\\FOO.ZIP\n/etc/passwd\n..\\OUTSIDE\\SECRET.TXT\n",
         {"..\\..\\ETC\\PASSWD", "GAMES\\FOO.ZIP", "D:\\GAMES\\FOO.ZIP", "/etc/passwd", "..\\outside\\secret.txt"}},
        {"a header of another drive", "*C:\\\nFOO.ZIP\nSECRET.TXT\n", {"FOO.ZIP", "SECRET.TXT"}},
        {"headers that climb off the disc",
         "*D:\\..\\OUTSIDE\\\nSECRET.TXT\n*D:\\GAMES\\..\\..\\OUTSIDE\\\nPASSWD\n*D:\\.\\..\\\nFOO.ZIP\n",
         {"SECRET.TXT", "PASSWD", "FOO.ZIP"}},
        {"host path headers", "*/etc/\npasswd\nPASSWD\n*\\OUTSIDE\\\nSECRET.TXT\n*..\\outside\\\nSECRET.TXT\n",
         {"passwd", "SECRET.TXT"}},
        {"no header at all", "FOO.ZIP\nSECRET.TXT\n", {"FOO.ZIP", "SECRET.TXT"}},
        {"headers without a root or a closing backslash", "*D:GAMES\\\nFOO.ZIP\n*D:\\GAMES\nFOO.ZIP\n*D\\GAMES\\\nFOO.ZIP\n",
         {"FOO.ZIP"}},
        {"a header of a megabyte", "*D:\\" + big(1 << 20, 'A') + "\\\nFOO.ZIP\n", {"FOO.ZIP"}},
        {"a name line of a megabyte", "*D:\\GAMES\\\n" + big(1 << 20, 'F') + "\n", {big(4096, 'f')}},
        {"header and name run together", "*D:\\GAMES\\FOO.ZIP\n", {"FOO.ZIP", "*D:\\GAMES\\FOO.ZIP"}},
        {"binary garbage", garbage, {"FOO.ZIP", "SECRET.TXT"}},
        {"garbage after a header", "*C:\\\n" + garbage + "\nFOO.ZIP\n", {"FOO.ZIP"}},
        {"names with control bytes and blanks", "*D:\\GAMES\\\nFOO.ZIP\x1b\nFOO .ZIP\nFOO\x01.ZIP\n",
         {"FOO.ZIP\x1b", "FOO .ZIP", "FOO\x01.ZIP"}},
    };
    for (const MapCase& c : cases) {
        HostileMap s;
        s.map(c.map);
        std::string input, want = screen::start() + screen::prompt(true);
        for (const std::string& r : c.requests) {
            input += r + "\r";
            want += screen::miss(upcased(r)) + screen::prompt(false);
        }
        input += "\r";
        want += screen::end();

        esc::Tree before = esc::snapshot(s.dir.path(), {"dl"});
        esc::OpenWatch watch(s.outside);
        Result r = s.door(input);
        EXPECT_EQ(std::vector<std::string>{}, watch.touched()) << c.what;
        EXPECT_EQ(std::vector<std::string>{}, esc::changed(before, esc::snapshot(s.dir.path(), {"dl"}))) << c.what;
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ("", r.err) << c.what;
        EXPECT_EQ(want, r.out) << c.what;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl)) << c.what;
        EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS")) << c.what;
    }
}

// The mapper's own lines still hit, in either case of the drive letter, so
// the cases above miss for what they hold, not because nothing can hit.
TEST(EscapeMap, plain_map_of_this_disc_still_hits) {
    for (const char* letter : {"D", "d"}) {
        HostileMap s;
        s.cfg(letter + s.dl);
        s.map("*C:\\\nFOO.ZIP\n*" + std::string(letter) + ":\\GAMES\\\nFOO.ZIP\n");
        Result r = s.door("foo.zip\r\r");
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 11) + screen::prompt(false) +
                      screen::end(),
                  r.out)
            << letter;
        EXPECT_EQ("on the disc", read_file(s.dl + "/FOO.ZIP")) << letter;
    }
}
