// The map lookup against a plain line-by-line reading of the map: rows at
// the edges of the blocks its fast path passes over, and a few hundred
// thousand random maps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "formats/discmap.h"
#include "host/hostcalls.h"
#include "harness.h"
#include "map_rule.h"

using namespace th;

namespace {

// The test's own working directory, where the lookup finds CDROM.MAP.
struct InDir {
    TempDir t;
    std::string old;
    InDir() {
        char* c = getcwd(nullptr, 0);
        old = c;
        free(c);
        if (chdir(t.path().c_str()) != 0) throw std::runtime_error("chdir");
    }
    ~InDir() {
        if (chdir(old.c_str()) != 0) {
        }
    }
    // A new file each time: emptying the old one costs a wait on the disk.
    void map(const std::string& bytes) const {
        unlink((t / "CDROM.MAP").c_str());
        write_file(t / "CDROM.MAP", bytes);
    }
};

struct Got {
    bool hit;
    std::string dir;
    bool operator==(const Got&) const = default;
};

Got lookup(const std::string& request, char disc) {
    map::hpath.clear();
    bool hit = map::maplookup(request, disc) == map::Lookup::found;
    return {hit, hit ? map::hpath : ""};
}

Got rule(const std::string& text, const std::string& request, char disc) {
    std::string dir;
    bool hit = maprule::lookup(text, request, disc, dir);
    return {hit, hit ? dir : ""};
}

// Name lines that fill the map until the next line starts at byte `at`.
std::string fill_to(std::string text, size_t at) {
    while (text.size() + 14 <= at) text += "FILL" + std::to_string(text.size() % 10000) + ".DAT\r\n";
    if (text.size() + 2 < at) text += std::string(at - text.size() - 2, 'F') + "\r\n";
    return text;
}

}  // namespace

TEST(MapLookup, lines_at_the_edges_of_the_fast_path_blocks) {
    InDir d;
    // Byte 32 starts the first block tested 32 places at once; 128 KiB is
    // where the stream's first buffer ends.
    for (size_t at : {31, 32, 33, 63, 64, 65, 131071, 131072, 131073}) {
        struct Case {
            const char* what;
            std::string map;
            Got want;
        };
        const std::string root = "*D:\\\r\n";
        const Case cases[] = {
            {"a header there", fill_to(root, at) + "*D:\\SUB\\\r\nFOO.ZIP\r\n", {true, "D:\\SUB\\"}},
            {"the hit there", fill_to(root, at) + "FOO.ZIP\r\n", {true, "D:\\"}},
            {"a header of another drive there", fill_to(root, at) + "*E:\\SUB\\\r\nFOO.ZIP\r\n", {false, ""}},
            {"a stray CR there", fill_to(root, at) + "FOO.ZIP\rX\r\n", {false, ""}},
            {"FOO.ZIPX there", fill_to(root, at) + "FOO.ZIPX\r\nFOO.ZI\r\n", {false, ""}},
            {"the hit without its line end there", fill_to(root, at) + "FOO.ZIP", {true, "D:\\"}},
        };
        for (const Case& c : cases) {
            d.map(c.map);
            EXPECT_EQ(c.want, lookup("FOO.ZIP", 'D')) << c.what << " at " << at;
            EXPECT_EQ(c.want, rule(c.map, "FOO.ZIP", 'D')) << c.what << " at " << at;
        }
    }
}

TEST(MapLookup, the_first_copy_wins_and_the_root_comes_first) {
    InDir d;
    struct Case {
        const char* what;
        std::string map;
        Got want;
    };
    const Case cases[] = {
        {"root, then a subdirectory", "*D:\\\r\nFOO.ZIP\r\n*D:\\SUB\\\r\nFOO.ZIP\r\n", {true, "D:\\"}},
        {"a subdirectory, then another", "*D:\\\r\n*D:\\A\\\r\nFOO.ZIP\r\n*D:\\B\\\r\nFOO.ZIP\r\n", {true, "D:\\A\\"}},
        {"a hand-edited header first", "*D:\\..\\\r\nFOO.ZIP\r\n*D:\\SUB\\\r\nFOO.ZIP\r\n", {true, "D:\\SUB\\"}},
    };
    for (const Case& c : cases) {
        d.map(c.map);
        EXPECT_EQ(c.want, lookup("FOO.ZIP", 'D')) << c.what;
        EXPECT_EQ(c.want, rule(c.map, "FOO.ZIP", 'D')) << c.what;
    }
}

namespace {

// Maps with stray CRs, byte 26, headers good and bad, long lines and lines
// across the stream's buffer ends.
void random_maps(unsigned seed, int count) {
    InDir d;
    const std::string lines[] = {
        "*D:\\", "*D:\\GAMES\\", "*d:\\games\\", "*E:\\GAMES\\", "*D:\\..\\", "*D:\\A B\\", "*D:", "*", "FOO.ZIP",
        "foo.zip", "FOO.ZIP ", " FOO.ZIP", "README.TXT", "FOO.ZI", "FOO.ZIPP", "*FOO.ZIP", "", "\x1a", "FOO\rZIP",
        "FOO.ZIP\r", "\rFOO.ZIP", std::string(5000, 'L'), "*" + std::string(5000, 'H'), std::string(4096, 'M'),
    };
    const std::string ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
    const std::string requests[] = {"FOO.ZIP", "README.TXT", "*D:\\", "foo.zip"};
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        std::string text;
        // Every thousandth map runs past the stream's first buffer.
        size_t filler = i % 1000 == 0 ? 131072 - 64 + rng() % 128 : 0;
        if (filler) text = fill_to("*D:\\\r\n", filler);
        for (int n = int(rng() % 12); n > 0; --n)
            text += lines[rng() % std::size(lines)] + (rng() % 16 ? ends[rng() % std::size(ends)] : "");
        const std::string& r = requests[rng() % std::size(requests)];
        char disc = rng() % 4 ? 'D' : 'e';
        d.map(text);
        Got got = lookup(r, disc), want = rule(text, r, disc);
        ASSERT_EQ(want, got) << "map " << i << ": " << testing::PrintToString(text) << "\nrequest " << r;
    }
}

}  // namespace

// 300,000 maps in all, in four parts that can run side by side.
TEST(MapLookup, random_maps_read_as_the_plain_rule_reads_them_1) { random_maps(1, 75000); }
TEST(MapLookup, random_maps_read_as_the_plain_rule_reads_them_2) { random_maps(2, 75000); }
TEST(MapLookup, random_maps_read_as_the_plain_rule_reads_them_3) { random_maps(3, 75000); }
TEST(MapLookup, random_maps_read_as_the_plain_rule_reads_them_4) { random_maps(4, 75000); }

// The index of a map of more names than the mapper holds at once (they go
// to the scratch file in pieces) answers as the map read from its top: of
// a name in several directories the first, and a miss for a name it lacks.
// Names drawn from a large pool, and the same few names on every disc of a
// shelf.
TEST(MapLookup, the_index_of_a_big_map_answers_as_the_map) {
    InDir d;
    for (unsigned pool : {100000u, 300u}) {
        std::mt19937 rng(pool);
        std::string text = "*D:\\\r\nROOT.TXT\r\n";
        for (int g = 0; g < 600; ++g) {
            text += "*D:\\G" + std::to_string(g) + "\\\r\n";
            for (int n = 0; n < 250; ++n) text += "N" + std::to_string(rng() % pool) + ".DAT\r\n";
        }
        d.map(text);
        ASSERT_TRUE(map::putindex());
        ASSERT_TRUE(exists(d.t / ".CDROM.MAP.index"));
        for (int i = 0; i < 500; ++i) {
            std::string r = i == 0 ? "ROOT.TXT" : "N" + std::to_string(rng() % (pool + pool / 10)) + ".DAT";
            ASSERT_EQ(rule(text, r, 'D'), lookup(r, 'D')) << pool << " " << r;
        }
    }
}

// A visit's next request looks at the map it read before, not for it; a
// map changed within the clock's granularity of now may change again under
// the same times, so it is read again even when they all match.
TEST(MapLookup, a_map_changed_just_now_is_read_again_whatever_its_times_say) {
    InDir d;
    const std::string path = d.t / "CDROM.MAP";
    d.map("*D:\\A\\\r\nFOO.ZIP\r\n");
    EXPECT_EQ((Got{true, "D:\\A\\"}), lookup("FOO.ZIP", 'D'));
    static struct stat was;
    ASSERT_EQ(0, stat(path.c_str(), &was));
    // The same inode and size, its times put back: only its contents differ.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string other = "*D:\\B\\\r\nFOO.ZIP\r\n";
    ASSERT_EQ(ssize_t(other.size()), write(fd, other.data(), other.size()));
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(0, futimens(fd, times));
    close(fd);
    dos::host.fstatat = [](int dir, const char* name, struct stat* st, int flags) {
        int r = ::fstatat(dir, name, st, flags);
        if (r == 0 && st->st_ino == was.st_ino) st->st_ctim = was.st_ctim;
        return r;
    };
    EXPECT_EQ((Got{true, "D:\\B\\"}), lookup("FOO.ZIP", 'D'));
    dos::reset_host_calls();
}
