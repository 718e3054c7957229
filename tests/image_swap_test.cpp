// A disc swapped while the caller is at a prompt: the door keeps what it
// read of an image between requests only while the image is the one read,
// so the next request reads the new disc, whichever way it came.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "harness.h"
#include "image_iso.h"

using namespace th;

namespace {

// An image whose root holds A.TXT with `text`, after `before` bytes of
// another file: the second disc's A.TXT lies elsewhere.
std::string image_of(const std::string& text, const std::string& dir, size_t before) {
    mkdirs(dir);
    write_file(dir + "/0.bin", std::string(before, 'x'));
    write_file(dir + "/a.txt", text);
    std::string out = dir + ".iso";
    EXPECT_TRUE(make_image("xorriso -as mkisofs", dir, out));
    return read_file(out);
}

}  // namespace

TEST(ImageSwap, a_disc_swapped_between_requests_is_read_afresh) {
    struct Case {
        const char* what;
        bool shelf;
        std::function<void(Site&, const std::string& other)> swap;
    } cases[] = {
        {"renamed over", false,
         [](Site& s, const std::string& other) {
             write_file(s.dir / "new.iso", other);
             ASSERT_EQ(0, std::rename((s.dir / "new.iso").c_str(), (s.dir / "disc.iso").c_str()));
         }},
        {"written in place, same size", false,
         [](Site& s, const std::string& other) { write_file(s.dir / "disc.iso", other); }},
        {"entry pointed elsewhere", false,
         [](Site& s, const std::string& other) {
             write_file(s.dir / "other.iso", other);
             point_d(s, "../other.iso");
         }},
        {"the disc of a shelf", true,
         [](Site& s, const std::string& other) {
             write_file(s.dir / "new.iso", other);
             ASSERT_EQ(0, std::rename((s.dir / "new.iso").c_str(), (s.dir / "disc.iso").c_str()));
         }},
    };
    for (const Case& c : cases) {
        Site s;
        const std::string first = image_of("first disc\n", s.dir / "one", 10),
                          other = image_of("other disc\n", s.dir / "two", 50000);
        write_file(s.dir / "disc.iso", first);
        if (c.shelf) {
            write_file(s.dir / "all.shelf", "cd1 disc.iso\n");
            point_d(s, "../all.shelf");
            s.map("*D:\\CD1\\\nA.TXT\n");
        } else {
            point_d(s, "../disc.iso");
            s.map("*D:\\\nA.TXT\n");
        }
        Live door("shelfpull", s.dir.path());
        ASSERT_TRUE(door.wait_for("Enter file's full name")) << c.what;
        door.type("a.txt\r");
        ASSERT_TRUE(door.wait_for("Enter next file name")) << c.what;
        EXPECT_EQ("first disc\n", read_file(s.dl + "/A.TXT")) << c.what;
        const size_t mark = door.out().size();
        c.swap(s, other);
        door.type("a.txt\r");
        ASSERT_TRUE(door.wait_for("Enter next file name", mark)) << c.what;
        door.type("\r");
        Result r = door.finish();
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("A.TXT", 11) + screen::prompt(false) +
                      screen::transfer("A.TXT", 11) + screen::prompt(false) + screen::end(),
                  r.out)
            << c.what;
        EXPECT_EQ("other disc\n", read_file(s.dl + "/A.TXT")) << c.what;
    }
}
