// The catalogue's sort in bounded memory: lines past the budget go to runs
// on disk, are merged (in several passes when there are many) and leave
// nothing behind. A real catalogue needs a million files to spill, so the
// sorter is driven here with a small budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "harness.h"
#include "runs.h"

using namespace th;

namespace {

std::vector<std::string> random_lines(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) {
        std::string s(1 + rng() % 60, ' ');
        for (char& c : s) c = char(0x01 + rng() % 0xfe);
        std::replace(s.begin(), s.end(), '\n', 'n');
        v.push_back(s + "\n");
    }
    v.push_back("\n");  // an empty line sorts first
    v.push_back(v[0]);  // and a line twice comes twice
    return v;
}

TEST(CatalogueSort, runs_on_disk_merge_to_the_order_held_in_memory) {
    const struct {
        size_t lines, budget;
        bool spills;
    } cases[] = {
        {1000, 1 << 20, false},  // all held
        {2000, 4096, true},      // tens of runs, merged in one pass
        {20000, 4096, true},     // hundreds: merged in passes
    };
    for (const auto& c : cases) {
        TempDir d;
        std::vector<std::string> in = random_lines(c.lines, unsigned(c.lines));
        std::vector<std::string> out;
        size_t runs = 0;
        {
            catalogue::Sorter s(d.path() + "/", c.budget);
            for (const std::string& l : in) ASSERT_TRUE(s.add(l));
            ASSERT_TRUE(s.each([&](std::string_view l) {
                out.emplace_back(l);
                return true;
            }));
            runs = s.runs();
        }
        std::sort(in.begin(), in.end());
        EXPECT_EQ(in, out) << c.lines;
        EXPECT_EQ(c.spills, runs > 1) << c.lines;
        EXPECT_TRUE(list_dir(d.path()).empty()) << "runs left behind";
    }
}

// A run that cannot be written is told, not lost in silence.
TEST(CatalogueSort, run_that_cannot_be_written_fails_the_sort) {
    TempDir d;
    catalogue::Sorter s(d / "missing/", 64);
    bool ok = true;
    for (int i = 0; i < 100 && ok; ++i) ok = s.add("line " + std::to_string(i) + "\n");
    EXPECT_FALSE(ok);
}

}  // namespace
