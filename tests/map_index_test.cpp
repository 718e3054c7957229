// The index the mapper writes beside CDROM.MAP: a door that uses it answers
// every request as a door reading the map from its top, and a map edited or
// replaced since is read line by line, never through a stale index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "harness.h"

using namespace th;

namespace {

const std::string kIndex = ".CDROM.MAP.index";

// FOO.ZIP stands in DOCS and in GAMES: DOCS comes first in the map.
struct Shop : Site {
    std::string docs_foo = random_bytes(12000, 31), games_foo = random_bytes(9000, 32);
    Shop() {
        mkdirs(disc + "/docs");
        mkdirs(disc + "/games/old");
        write_file(disc + "/notes.txt", "read me");
        write_file(disc + "/docs/foo.zip", docs_foo);
        write_file(disc + "/games/foo.zip", games_foo);
        write_file(disc + "/games/bar.zip", "bar");
        write_file(disc + "/games/old/tetris.zip", "tetris");
        EXPECT_EQ(0, run("shelfscan", dir.path(), "").status);
        EXPECT_TRUE(exists(dir / kIndex));
    }
};

}  // namespace

TEST(MapIndex, answers_as_the_map_read_from_its_top) {
    const std::string input = "foo.zip\rbar.zip\rnotes.txt\rtetris.zip\rnosuch.zip\r*D:\\GAMES\\\rGAMES\rfoo.zi\r\r";
    std::string with_index, without;
    for (bool keep : {true, false}) {
        Shop s;
        if (!keep) {
            ASSERT_EQ(0, std::remove((s.dir / kIndex).c_str()));
        }
        Result r = s.door(input);
        EXPECT_EQ(0, r.status);
        (keep ? with_index : without) = r.out;
        EXPECT_EQ(s.docs_foo, read_file(s.dl + "/FOO.ZIP")) << "the first in the map";
        EXPECT_EQ((std::vector<std::string>{"BAR.ZIP", "FILES.BBS", "FILES.CBS", "FOO.ZIP", "NOTES.TXT", "TETRIS.ZIP"}),
                  list_dir(s.dl));
    }
    EXPECT_EQ(without, with_index);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 12000) + screen::prompt(false) +
                  screen::transfer("BAR.ZIP", 3) + screen::prompt(false) + screen::transfer("NOTES.TXT", 7) +
                  screen::prompt(false) + screen::transfer("TETRIS.ZIP", 6) + screen::prompt(false) +
                  screen::miss("NOSUCH.ZIP") + screen::prompt(false) + screen::miss("*D:\\GAMES\\") +
                  screen::prompt(false) + screen::miss("GAMES") + screen::prompt(false) + screen::miss("FOO.ZI") +
                  screen::prompt(false) + screen::end(),
              with_index);
}

// The DOCS line of FOO.ZIP becomes FOX.ZIP, the map keeping its size: a
// door must then fetch GAMES's FOO.ZIP, as the map now says.
TEST(MapIndex, a_map_changed_since_is_read_line_by_line) {
    struct Case {
        const char* what;
        bool rename;     // a new file put in the map's place, or the map written in place
        bool keep_time;  // the edit puts the map's modification time back
    } cases[] = {
        {"edited in place", false, false},
        {"edited in place, its time put back", false, true},
        {"replaced by another file", true, false},
    };
    for (const Case& c : cases) {
        Shop s;
        const std::string map_path = s.dir / "CDROM.MAP";
        std::string map = read_file(map_path);
        size_t at = map.find("*D:\\DOCS\\\r\nFOO.ZIP\r\n");
        ASSERT_NE(std::string::npos, at);
        map.replace(at + 11, 7, "FOX.ZIP");
        struct stat before;
        ASSERT_EQ(0, stat(map_path.c_str(), &before));
        if (c.rename) {
            write_file(s.dir / "new.map", map);
            ASSERT_EQ(0, std::rename((s.dir / "new.map").c_str(), map_path.c_str()));
        } else {
            write_file(map_path, map);
        }
        if (c.keep_time) {
            struct timespec t[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(0, utimensat(AT_FDCWD, map_path.c_str(), t, 0));
        }
        Result r = s.door("foo.zip\r\r");
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 9000) + screen::prompt(false) +
                      screen::end(),
                  r.out)
            << c.what;
        EXPECT_EQ(s.games_foo, read_file(s.dl + "/FOO.ZIP")) << c.what;
    }
}

// A map whose headers name another drive than cdrom.cfg's holds no hits,
// index or not.
TEST(MapIndex, another_drive_in_cdrom_cfg_misses) {
    Shop s;
    s.cfg("E" + s.dl);
    Result r = s.door("foo.zip\r\r");
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::miss("FOO.ZIP") + screen::prompt(false) + screen::end(),
              r.out);
}
