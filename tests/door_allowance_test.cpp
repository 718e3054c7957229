// What a visit may copy besides what a disc holds: the caller's allowance
// for today from DOOR.SYS (lines 30 and 31) and the sysop's --limit KB, both
// over every disc of a shelf. A refused name is told after the searching
// text and the visit goes on.
#include <gtest/gtest.h>

#include "harness.h"

using namespace th;

namespace {

// Two discs of a shelf: FOO.ZIP (25000 bytes) on A, BAR.ZIP (12000) on B.
struct ShelfArea : Site {
    std::string foo = random_bytes(25000, 51), bar = random_bytes(12000, 52);
    ShelfArea() {
        mkdirs(dir / "shelf/a");
        mkdirs(dir / "shelf/b");
        write_file(dir / "shelf/a/FOO.ZIP", foo);
        write_file(dir / "shelf/b/BAR.ZIP", bar);
        write_file(dir / "shelf/discs.shelf", "A a\nB b\n");
        unlink((dir / "dosdevices/d:").c_str());
        symlink_to("../shelf/discs.shelf", dir / "dosdevices/d:");
        map("*D:\\\n*D:\\A\\\nFOO.ZIP\n*D:\\B\\\nBAR.ZIP\n");
    }
};

const std::string today = "your download limit for today is reached";
const std::string visit = "the download limit of this visit is reached";

}  // namespace

// FOO.ZIP, BAR.ZIP, then FOO.ZIP again (a name fetched again counts once).
TEST(DoorAllowance, the_callers_allowance_and_the_sysops_limit_hold_over_a_shelf) {
    struct Case {
        const char* what;
        std::string k_today, k_daily;  // DOOR.SYS lines 30 and 31; empty: no drop file
        std::vector<std::string> args;
        const char* foo;  // the refusal of each, or nullptr when it comes
        const char* bar;
    } cases[] = {
        {"30 K a day, none yet", "0", "30", {}, nullptr, today.c_str()},
        {"30 K a day, 10 K already", "10", "30", {}, today.c_str(), nullptr},
        {"30 K a day, all of it already", "30", "30", {}, today.c_str(), today.c_str()},
        {"more than the day's already", "45", "30", {}, today.c_str(), today.c_str()},
        {"no daily maximum", "100", "0", {}, nullptr, nullptr},
        {"no counts of K", "x", "30", {}, nullptr, nullptr},
        {"--limit 30", "", "", {"--limit", "30"}, nullptr, visit.c_str()},
        {"--limit 12", "", "", {"--limit", "12"}, visit.c_str(), nullptr},
        {"--limit 0", "", "", {"--limit", "0"}, nullptr, nullptr},
        {"the day's 20 K left before --limit 100", "10", "30", {"--limit", "100"}, today.c_str(), nullptr},
        {"--limit 12 within a day's 100 K", "0", "100", {"--limit", "12"}, visit.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShelfArea s;
        std::vector<std::string> args = c.args;
        if (!c.k_daily.empty()) {
            write_file(s.dir / "DOOR.SYS", doorsys({{4, "1"}, {30, c.k_today}, {31, c.k_daily}}));
            args.push_back(s.dir / "DOOR.SYS");
        }
        Result r = s.door("foo.zip\rbar.zip\rfoo.zip\r\r", {args});
        std::string want = screen::start() + screen::prompt(true);
        std::vector<std::string> entries;
        auto request = [&](const char* name, uint64_t size, const char* refusal) {
            if (refusal) {
                want += screen::searching() + "File " + name + " cannot be transferred, " + refusal + "\r\n";
            } else {
                want += screen::transfer(name, size);
                entries.push_back(listing::entry(name, size));
            }
            want += screen::prompt(false);
        };
        request("FOO.ZIP", 25000, c.foo);
        request("BAR.ZIP", 12000, c.bar);
        request("FOO.ZIP", 25000, c.foo);
        EXPECT_EQ(want + screen::end(), r.out);
        EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
        EXPECT_EQ(c.foo ? "" : s.foo, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(c.bar ? "" : s.bar, read_file(s.dl + "/BAR.ZIP"));
    }
}
