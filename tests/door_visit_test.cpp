// A caller's whole visit, byte for byte on the screen and in the listings.
#include <gtest/gtest.h>

#include "harness.h"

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
