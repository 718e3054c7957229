// A directory too big to hold is listed the way a held one is: the same
// DOS names, aliases and order, entry for entry. Budgets of a few tens
// of KiB make a few thousand names take the scratch file's way, where a real
// disc would need hundreds of thousands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "dos/drive.h"

namespace {

struct Named {
    std::string host;
    dos::VolumeEntry e;
};

// A directory that lists what it is given, in that order, one name
// perhaps more than once.
struct Given : dos::VolumeDir {
    std::vector<Named> names;
    bool repeats = false;
    bool list(const std::function<void(std::string_view, const dos::VolumeEntry&)>& each, bool) override {
        for (const Named& n : names) each(n.host, n.e);
        return true;
    }
    bool repeats_names() const override { return repeats; }
    bool find(const std::string&, dos::VolumeEntry&) override { return false; }
    std::unique_ptr<dos::VolumeDir> dir(const std::string&) override { return nullptr; }
    std::unique_ptr<dos::ByteFile> open_read(const std::string&) override { return nullptr; }
    std::string id() const override { return "given"; }
    std::string host_path() const override { return "/given"; }
};

struct Out {
    std::string dos, host;
    uint8_t attr;
    uint64_t size;
    bool operator==(const Out&) const = default;
};
void PrintTo(const Out& o, std::ostream* os) { *os << o.dos << " (" << o.host << ", " << int(o.attr) << ", " << o.size << ")"; }

std::vector<Out> listed(Given& d, bool root, size_t budget) {
    std::vector<Out> out;
    std::shared_ptr<const dos::DosListing> held;
    auto take = [&](const dos::DosListing::Item& it, std::string_view host) {
        out.push_back({std::string(it.name()), std::string(host), it.attr, it.size()});
        return true;
    };
    EXPECT_TRUE(dos::list_dos(d, root, budget, &held, take));
    if (held)
        for (const auto& it : held->items) take(it, held->host_name(it));
    return out;
}

std::string fname(const char* fmt, int i) {
    char b[64];
    std::snprintf(b, sizeof b, fmt, i);
    return b;
}

// Names whose aliases meet: bases that share five characters past nine
// numbers, a basis of five, 8.3 names that hold "~", case twins, names
// that sort before a dot, hidden names and directories.
std::vector<Named> meeting_names() {
    std::vector<Named> v;
    auto add = [&](std::string h, bool dir = false, uint64_t size = 1) { v.push_back({std::move(h), {dir, false, size}}); };
    for (int i = 0; i < 2000; ++i) add(fname("Long file name %d.text", i), false, uint64_t(i));
    for (int i = 0; i < 120; ++i) add(fname("Long form %d.text", i));
    for (int i = 1; i < 40; ++i) add("longf" + std::string(size_t(i), ' ') + ".text");
    for (const char* h : {"LONGFI~3.TEX", "LONGF~12.TEX", "LONG~105.TEX", "readme.txt", "README.TXT", "ReadMe.Txt",
                          "X.TXT", "X-1.TXT", "X!.TXT", "x.txt", ".hidden", "a+b,c.d;e", "caf\xc3\xa9.txt",
                          // an alias-shaped 8.3 name whose extension holds "~" too
                          "LONGFI~1.T~X", "Long file x.t~x"})
        add(h);
    add("SUBDIR", true);
    add("Sub Directory", true);
    // Many bases that meet at every length, in a scrambled order, and 8.3
    // names that look like their aliases or nearly.
    for (int i = 0; i < 1000; ++i) add(fname("b%d c.t", (i * 7919) % 1000));
    for (int i = 1; i < 300; ++i) add(fname(i % 2 ? "B0C~%d.T" : "b0c~%dq.t", i));
    // Bases that part at the fifth character and meet again once cut to
    // four, past 99, in turns.
    for (int i = 0; i < 300; ++i) add(fname(i % 2 ? "abcdx%d long.t" : "abcdy%d long.t", (i * 37) % 300));
    for (const char* h : {"ABCD~150.T", "ABCD~7.T", "ABCDY~3.T"}) add(h);
    std::reverse(v.begin(), v.end());
    return v;
}

// Where two listings first part, rather than thousands of entries each.
void expect_same(const std::vector<Out>& want, const std::vector<Out>& got, size_t budget) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    if (i == want.size() && i == got.size()) return;
    ADD_FAILURE() << "budget " << budget << ": entry " << i << " of " << want.size() << " is "
                  << (i < got.size() ? ::testing::PrintToString(got[i]) : "missing") << ", want "
                  << (i < want.size() ? ::testing::PrintToString(want[i]) : "none");
}

TEST(ListingOrder, a_spilled_listing_names_and_orders_as_a_held_one) {
    Given d;
    d.names = meeting_names();
    for (bool root : {true, false}) {
        std::vector<Out> held = listed(d, root, SIZE_MAX);
        ASSERT_GT(held.size(), 3000u);
        for (size_t budget : {size_t(16 * 1024), size_t(64 * 1024)})
            expect_same(held, listed(d, root, budget), budget);
    }
}

// Hash-named files: tens of thousands of bases that never meet, more than
// one directory's alias numbers may hold at once.
TEST(ListingOrder, a_listing_of_many_bases_names_as_a_held_one) {
    Given d;
    const dos::VolumeEntry one{false, false, 1}, two{false, false, 2};
    for (int i = 0; i < 40000; ++i)
        d.names.push_back({fname("%06x", (i * 40503) % 0x1000000) + "-d41d8cd98f00b204e9800998ecf8427e.bin", one});
    for (int i = 0; i < 50; ++i) d.names.push_back({fname("%06x-other.bin", (i * 40503) % 0x1000000), two});
    std::vector<Out> held = listed(d, true, SIZE_MAX);
    ASSERT_EQ(40050u, held.size());
    expect_same(held, listed(d, true, 256 * 1024), 256 * 1024);
}

// A volume that gives every record as the medium holds it: of one name the
// first that is not an associated record stands, else the first.
TEST(ListingOrder, of_records_that_repeat_a_name_the_first_stands) {
    Given d;
    d.repeats = true;
    auto rec = [](std::string h, uint64_t size, bool assoc) { return Named{std::move(h), {false, true, size, assoc}}; };
    d.names = {rec("B.TXT", 1, false), rec("A.TXT", 2, true), rec("B.TXT", 3, false),
               rec("A.TXT", 4, false), rec("A.TXT", 5, false), rec("C.TXT", 6, true), rec("C.TXT", 7, true)};
    std::vector<Out> want = {{"A.TXT", "A.TXT", 0x21, 4}, {"B.TXT", "B.TXT", 0x21, 1}, {"C.TXT", "C.TXT", 0x21, 6}};
    EXPECT_EQ(want, listed(d, true, SIZE_MAX));
    EXPECT_EQ(want, listed(d, true, 1024));
}

}  // namespace
