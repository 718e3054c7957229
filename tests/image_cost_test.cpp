// What a request costs on a disc whose structure is hostile: a hit reads
// what finding its name needs, whatever the directory's size, holes or
// zeros, and alternating among big directories costs what staying in one
// does. Images written record by record, read through the image drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "dos/drive.h"
#include "harness.h"
#include "host/hostcalls.h"
#include "iso9660/iso9660.h"
#include "iso_writer.h"
#include "medium_reads.h"
#include "volumes/volume.h"

using namespace th;
using isow::kDir;
using isow::Rec;

namespace {

std::unique_ptr<dos::Drive> drive_of(const std::string& path, dos::VolumeMaker kind) {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    int fd = -1;
    auto v = kind(path, st, fd);
    EXPECT_TRUE(v) << path;
    return std::make_unique<dos::Drive>(std::move(v));
}
std::unique_ptr<dos::Drive> image_drive(const std::string& path) { return drive_of(path, dos::image_volume); }

std::string fname(const char* fmt, int i) {
    char b[32];
    std::snprintf(b, sizeof b, fmt, i);
    return b;
}

// The file's bytes through the drive, or "<no open>".
std::string fetch(dos::Drive& d, const dos::Components& path) {
    auto f = d.open_read(path);
    if (!f) return "<no open>";
    std::string out;
    char buf[65536];
    ssize_t r;
    while ((r = f->read(buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    return r < 0 ? "<read error>" : out;
}

// An image file holding `bytes`, grown to `size` without writing (a hole).
std::string image_file(const TempDir& t, const std::string& bytes, uint64_t size = 0) {
    std::string p = t / "disc.iso";
    write_file(p, bytes);
    if (size > bytes.size()) {
        EXPECT_EQ(0, ::truncate(p.c_str(), off_t(size)));
    }
    return p;
}

// A root of `n` files in name order, F000000.TXT on, each holding its number.
struct Wide {
    TempDir t;
    std::string path;
    static constexpr int n = 20000;
    Wide() {
        isow::Writer w;
        std::vector<Rec> recs;
        std::vector<uint32_t> data;
        for (int i = 0; i < n; i += 1000) data.push_back(w.put(std::to_string(i / 1000)));
        for (int i = 0; i < n; ++i) recs.push_back({fname("F%06d.TXT;1", i), data[size_t(i / 1000)], uint32_t(std::to_string(i / 1000).size())});
        uint32_t root = w.dir(recs);
        path = image_file(t, w.finish(root, w.dir_size));
    }
};

// A hit in a root of 20,000 records (about 900 KiB) reads the descriptor,
// the sectors a search over the sorted records needs, and the file.
TEST(ImageCost, a_hit_in_a_big_directory_reads_a_few_sectors) {
    Wide disc;
    auto d = image_drive(disc.path);
    Reads reads;
    for (int i : {0, 1, 9999, 12345, Wide::n - 1}) {
        EXPECT_EQ(std::to_string(i / 1000), fetch(*d, {fname("F%06d.TXT", i)})) << i;
        EXPECT_EQ("<no open>", fetch(*d, {fname("F%06d.TXZ", i)})) << "a near miss is a miss";
    }
    Reads one;
    EXPECT_EQ("12", fetch(*image_drive(disc.path), {"F012345.TXT"}));
    EXPECT_GE(20u, one.calls);
    EXPECT_GE(24u * 2048, one.bytes) << "a descriptor, about a dozen probes, a sector of records, the file";
}

// A root of 200,000 records in lower case, as a relaxed disc holds them
// (about 9 MiB): a hit by the caller's upper-case name, a name the map
// holds that the disc lacks and a near miss each read a few bisections'
// sectors, never the directory.
TEST(ImageCost, a_big_directory_in_lower_case_is_searched_as_it_is_stored) {
    TempDir t;
    isow::Writer w;
    uint32_t x = w.put("x"), hit = w.put("the hit");
    std::vector<Rec> recs;
    for (int i = 0; i < 200000; ++i)
        recs.push_back({fname("f%07d.txt;1", i), i == 123456 ? hit : x, i == 123456 ? 7u : 1u});
    uint32_t root = w.dir(recs);
    std::string path = image_file(t, w.finish(root, w.dir_size));
    for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"F0123456.TXT", "the hit"}, {"f0123456.txt", "the hit"}, {"F9999999.TXT", "<no open>"},
             {"F0123456.TXZ", "<no open>"}, {"G0000000.TXT", "<no open>"}}) {
        auto d = image_drive(path);
        Reads reads;
        EXPECT_EQ(want, fetch(*d, {name})) << name;
        EXPECT_GE(256u * 1024, reads.bytes) << name;
    }
}

// A root that declares 4 GiB of records in a sparse image that holds one
// sector of them: a hit, and the listing, read what the image holds.
TEST(ImageCost, a_sparse_directory_costs_what_its_records_hold) {
    TempDir t;
    isow::Writer w;
    uint32_t a = w.put("alpha"), b = w.put("bravo");
    constexpr uint32_t kDeclared = 0xFFFFF800u;
    // SUB takes one sector, so the root comes right after it.
    uint32_t sub = w.dir({}, w.next() + 1, kDeclared);
    uint32_t root = w.dir({{"A.TXT;1", a, 5}, {"B.TXT;1", b, 5}, {"SUB", sub, 2048, kDir}});
    std::string path = image_file(t, w.finish(root, kDeclared), uint64_t(root) * 2048 + kDeclared);
    auto d = image_drive(path);
    Reads reads;
    EXPECT_EQ("bravo", fetch(*d, {"B.TXT"}));
    EXPECT_GE(64u * 1024, reads.bytes);
    auto l = d->list({});
    ASSERT_TRUE(l);
    std::vector<std::string> names;
    for (const auto& it : l->items) names.push_back(std::string(it.name()));
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.TXT", "SUB"}), names);
    EXPECT_GE(256u * 1024, reads.bytes) << "the image's data, not its 4 GiB of holes";
}

// A directory padded with 8 MiB of zeros that the image does hold: a hit
// still reads a few sectors, as the search takes zeros for the end.
TEST(ImageCost, a_zero_filled_directory_costs_what_its_records_need) {
    TempDir t;
    isow::Writer w;
    uint32_t a = w.put("alpha"), z = w.put("omega");
    std::vector<Rec> recs;
    for (int i = 0; i < 200; ++i) recs.push_back({fname("M%03d.TXT;1", i), a, 5});
    recs.push_back({"Z.TXT;1", z, 5});
    uint32_t root = w.dir(recs);
    uint32_t size = w.dir_size + 8 * 1024 * 1024;
    w.bytes().resize(w.bytes().size() + 8 * 1024 * 1024, '\0');
    std::string path = image_file(t, w.finish(root, size));
    auto d = image_drive(path);
    Reads reads;
    EXPECT_EQ("omega", fetch(*d, {"Z.TXT"}));
    EXPECT_EQ("alpha", fetch(*d, {"M150.TXT"}));
    EXPECT_GE(64u * 1024, reads.bytes);
}

// Ten directories of 2 MiB: a hundred requests that go from one to the
// next read no more than twice what a hundred in one directory read.
TEST(ImageCost, requests_alternating_among_big_directories_cost_what_staying_in_one_does) {
    TempDir t;
    isow::Writer w;
    uint32_t data = w.put("x");
    std::vector<Rec> dirs;
    for (int d = 0; d < 10; ++d) {
        std::vector<Rec> recs;
        for (int i = 0; i < 44000; ++i) recs.push_back({fname("F%05d.ZIP;1", i), data, 1});
        uint32_t at = w.dir(recs);
        dirs.push_back({fname("DIR%d", d), at, w.dir_size, kDir});
    }
    uint32_t root = w.dir(dirs);
    std::string path = image_file(t, w.finish(root, w.dir_size));
    auto bytes_of = [&](bool alternate) {
        auto d = image_drive(path);
        Reads reads;
        for (int r = 0; r < 100; ++r)
            EXPECT_EQ("x", fetch(*d, {fname("DIR%d", alternate ? r % 10 : 3), fname("F%05d.ZIP", r * 7919 % 44000)}));
        return reads.bytes;
    };
    uint64_t one = bytes_of(false), alternating = bytes_of(true);
    EXPECT_GE(2 * one, alternating) << one << " in one directory";
}

// A volume whose one directory holds long names, counting its listings.
struct Counted : dos::Volume {
    static inline int listings = 0;
    struct Dir : dos::VolumeDir {
        std::vector<std::string> names;
        Dir() {
            for (int i = 0; i < 300; ++i) names.push_back(fname("Long name %03d.text", i));
        }
        bool list(const std::function<void(std::string_view, const dos::VolumeEntry&)>& each, bool) override {
            ++listings;
            for (const auto& n : names) each(n, {false, true, 4});
            return true;
        }
        bool find(const std::string& raw, dos::VolumeEntry& e) override {
            e = {false, true, 4};
            return std::find(names.begin(), names.end(), raw) != names.end();
        }
        std::unique_ptr<dos::VolumeDir> dir(const std::string&) override { return nullptr; }
        std::unique_ptr<dos::ByteFile> open_read(const std::string& raw) override {
            struct Name : dos::ByteFile {
                std::string s;
                size_t at = 0;
                ssize_t read(void* b, size_t n) override {
                    n = std::min(n, s.size() - at);
                    std::memcpy(b, s.data() + at, n);
                    at += n;
                    return ssize_t(n);
                }
                ssize_t write(const void*, size_t) override { return -1; }
                bool close() override { return true; }
            };
            if (std::find(names.begin(), names.end(), raw) == names.end()) return nullptr;
            auto f = std::make_unique<Name>();
            f->s = raw;
            return f;
        }
        std::string id() const override { return "root"; }
        std::string host_path() const override { return "counted"; }
    };
    std::unique_ptr<dos::VolumeDir> root() override { return std::make_unique<Dir>(); }
    bool read_only() const override { return true; }
    bool unchanging() const override { return true; }
};

// The alias table of a directory is worked out once: a hundred alias
// requests list the directory no more often than one does.
TEST(ImageCost, alias_requests_work_out_the_table_once) {
    auto d = std::make_unique<dos::Drive>(std::make_unique<Counted>());
    Counted::listings = 0;
    EXPECT_EQ("Long name 000.text", fetch(*d, {"LONGNA~1.TEX"}));
    int first = Counted::listings;
    for (int i = 0; i < 100; ++i) EXPECT_EQ("Long name 002.text", fetch(*d, {"LONGNA~3.TEX"}));
    EXPECT_EQ(first, Counted::listings);
}

// On a host directory the table follows the directory: a name added in
// front of the others takes the alias over, as a fresh listing says.
TEST(ImageCost, an_alias_table_of_a_host_directory_follows_its_changes) {
    TempDir t;
    write_file(t / "Long name b.text", "b");
    auto d = drive_of(t.path(), dos::dir_volume);
    EXPECT_EQ("b", fetch(*d, {"LONGNA~1.TEX"}));
    write_file(t / "Long name a.text", "a");
    EXPECT_EQ("a", fetch(*d, {"LONGNA~1.TEX"}));
    EXPECT_EQ("b", fetch(*d, {"LONGNA~2.TEX"}));
}

}  // namespace
