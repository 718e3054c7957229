// A caller's whole visit, byte for byte on the screen and in the listings.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "image_iso.h"

using namespace th;

TEST(DoorVisit, hit_of_25000_bytes_shows_counts_and_copies_exactly) {
    Site s;
    mkdirs(s.disc + "/GAMES");
    std::string data = random_bytes(25000, 1);
    write_file(s.disc + "/GAMES/FOO.ZIP", data);
    s.map("*D:\\\nREADME.TXT\n*D:\\GAMES\\\nFOO.ZIP\n");
    Result r = s.door("foo.zip\r\n\r\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                  screen::end(),
              r.out);
    EXPECT_EQ(data, read_file(s.dl + "/FOO.ZIP"));
}

namespace {

// What of `under` the process holds open: its descriptors' targets there.
std::vector<std::string> held_under(pid_t pid, const std::string& under) {
    std::vector<std::string> held;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : list_dir(fds)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, size_t(n)).rfind(under, 0) == 0) held.emplace_back(target, size_t(n));
    }
    return held;
}

}  // namespace

// A caller at a prompt may think for minutes: nothing of the disc is held
// open meanwhile (an open CD-ROM device keeps its tray locked).
TEST(DoorVisit, holds_nothing_of_the_disc_while_it_waits) {
    for (bool image : {false, true}) {
        SCOPED_TRACE(image ? "an image" : "a directory");
        Site s;
        mkdirs(s.disc + "/GAMES");
        write_file(s.disc + "/GAMES/FOO.ZIP", random_bytes(25000, 84));
        std::string disc = s.disc;
        if (image) {
            ASSERT_TRUE(make_image("xorriso -as mkisofs", s.disc, s.dir / "disc.iso"));
            point_d(s, "../disc.iso");
            disc = s.dir / "disc.iso";
        }
        s.map("*D:\\\n*D:\\GAMES\\\nFOO.ZIP\n");
        Live door("shelfpull", s.dir.path());
        ASSERT_TRUE(door.wait_for("Enter file's full name."));
        EXPECT_EQ(std::vector<std::string>{}, held_under(door.pid(), disc));
        size_t at = door.out().size();
        door.type("foo.zip\r");
        ASSERT_TRUE(door.wait_for("Enter next file name", at));
        EXPECT_EQ(std::vector<std::string>{}, held_under(door.pid(), disc));
        door.type("\r");
        Result r = door.finish();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) +
                      screen::end(),
                  r.out);
    }
}
