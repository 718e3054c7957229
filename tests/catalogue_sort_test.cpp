// The catalogue's sort in bounded memory: lines past the budget go to runs
// on an unnamed scratch file and are merged, in several passes when there
// are many. A real catalogue needs a million files to spill, so the sorter
// is driven here with a small budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>

#include "harness.h"
#include "host/hostcalls.h"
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
    // Lines that share long starts, as one description's entries on many
    // discs do, and end at every place along them.
    const std::string stems[] = {std::string(70, 'S'), std::string(40, 'S') + "T", "S"};
    for (size_t i = 0; i < n / 2; ++i) {
        std::string s = stems[rng() % 3].substr(0, 1 + rng() % 70);
        for (size_t k = rng() % 4; k > 0; --k) s += "ab\x80"[rng() % 3];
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
        std::vector<std::string> in = random_lines(c.lines, unsigned(c.lines));
        std::vector<std::string> out;
        size_t runs = 0;
        {
            catalogue::Sorter s(c.budget);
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
    }
}

// A run that cannot be written (a full disk) is told, not lost in silence,
// whether a spill or a merge pass meets it.
TEST(CatalogueSort, run_that_cannot_be_written_fails_the_sort) {
    static long left;  // writes that succeed before the disk is full; -1: all of them
    auto sort = [] {
        catalogue::Sorter s(64);
        bool ok = true;
        for (int i = 0; i < 4000 && ok; ++i) ok = s.add("line " + std::to_string(i) + "\n");
        return ok && s.each([](std::string_view) { return true; });
    };
    const dos::HostCalls saved = dos::host;
    dos::host.pwrite = [](int fd, const void* p, size_t n, off_t at) -> ssize_t {
        if (left == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (left > 0) --left;
        return ::pwrite(fd, p, n, at);
    };
    // Each spill is one write: so many spills, then the merge passes write.
    left = -1;
    long writes = 0;
    {
        long before = LONG_MAX;
        left = before;
        EXPECT_TRUE(sort());
        writes = before - left;
    }
    for (long ok_writes : {0L, writes / 2, writes - 1}) {
        left = ok_writes;
        EXPECT_FALSE(sort()) << ok_writes << " of " << writes;
    }
    dos::host = saved;
}

}  // namespace
