// Damaged images as drive D: whatever can still be read is mapped and
// copied, what cannot fails the way a bad disc does, and nothing hangs,
// crashes or prints to standard error.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"
#include "image_iso.h"

using namespace th;

namespace {

// One image of a small tree, made once per test and damaged per case.
struct Base {
    TempDir t;
    std::string ten = random_bytes(10000, 31);
    std::string big = random_bytes(3000000, 32);
    std::string img;
    Base() {
        mkdirs(t / "src/games/sub");
        mkdirs(t / "src/docs");
        write_file(t / "src/about.txt", "about this disc\r\n");
        write_file(t / "src/docs/notes.txt", "notes");
        write_file(t / "src/games/ten.bin", ten);
        write_file(t / "src/games/sub/big.zip", big);
        if (!make_image("xorriso -as mkisofs", t / "src", t / "base.iso")) throw std::runtime_error("xorriso");
        img = read_file(t / "base.iso");
    }
    // Offset of a record, which the damage needs to find.
    size_t at(const std::string& name) const {
        size_t r = iso::record(img, name);
        if (r == std::string::npos) throw std::runtime_error("no record " + name);
        return r;
    }
    uint64_t data_of(const std::string& name) const { return uint64_t(iso::le32(img, at(name) + iso::kExtent)) * iso::kBlock; }
};

const std::string whole_map = crlf_lines(
    {"*D:\\", "ABOUT.TXT", "*D:\\DOCS\\", "NOTES.TXT", "*D:\\GAMES\\", "TEN.BIN", "*D:\\GAMES\\SUB\\", "BIG.ZIP"});

struct Visit {
    Result scan, door;
    std::string map;
    std::vector<std::string> dl;
};

// Drive D is `img`; the mapper runs, then a caller asks for `request`.
Visit visit(const std::string& img, const std::string& request) {
    Site s;
    write_file(s.dir / "disc.iso", img);
    point_d(s, "../disc.iso");
    RunOptions o;
    o.timeout_s = 30;  // a directory loop must not hold either program
    Visit v;
    v.scan = run("shelfscan", s.dir.path(), "", o);
    v.map = read_file(s.dir / "CDROM.MAP");
    v.door = s.door(request + "\r\n\r\n", o);
    v.dl = list_dir(s.dl);
    return v;
}

// A copy that stops with a read error after `got` bytes came through.
std::string read_error_after(uint64_t got) {
    return screen::start() + screen::prompt(true) + screen::searching() + screen::failed_copy(got, screen::read_input);
}

std::string open_error() {
    return screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_input);
}

std::string no_map() {
    return screen::start() + screen::prompt(true) + screen::searching() + "Error opening cdrom.map file\r\n";
}

std::string one_transfer(const std::string& name, uint64_t size) {
    return screen::start() + screen::prompt(true) + screen::transfer(name, size) + screen::prompt(false) +
           screen::end();
}

const std::vector<std::string> listings_only = {"FILES.BBS", "FILES.CBS"};

}  // namespace

// The tree reads whole; the data of one file is cut short or out of reach.
TEST(ImageDamage, file_data_that_cannot_be_read) {
    Base b;
    uint64_t big_at = b.data_of("BIG.ZIP;1");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string request;
        std::string screen;
    } cases[] = {
        {"image truncated inside a file", [&](std::string& i) { i.resize(big_at + 1500000); }, "big.zip",
         read_error_after(1500000)},
        {"file size runs past the end of the image",
         [&](std::string& i) { iso::put_both(i, b.at("BIG.ZIP;1") + iso::kSize, 0xFFFFF000u); }, "big.zip",
         read_error_after(b.img.size() - big_at)},
        {"file data starts past the end of the image",
         [&](std::string& i) { iso::put_both(i, b.at("TEN.BIN;1") + iso::kExtent, 0x00F00000u); }, "ten.bin",
         open_error()},
        {"file data starts at the very end of the image",
         [&](std::string& i) { iso::put_both(i, b.at("TEN.BIN;1") + iso::kExtent, uint32_t(i.size() / iso::kBlock)); },
         "ten.bin", open_error()},
    };
    for (const Case& c : cases) {
        std::string img = b.img;
        c.damage(img);
        Visit v = visit(img, c.request);
        EXPECT_EQ(0, v.scan.status) << c.what;
        EXPECT_EQ("", v.scan.err) << c.what;
        EXPECT_EQ(whole_map, v.map) << c.what;
        EXPECT_EQ(0, v.door.status) << c.what;
        EXPECT_EQ("", v.door.err) << c.what;
        EXPECT_EQ(c.screen, v.door.out) << c.what;
        EXPECT_EQ(listings_only, v.dl) << c.what << ": no partial file";
    }
}

// Directories that cannot be read are empty; the rest of the tree stays. A
// record that leads back to a directory already mapped gets its header and
// no names: the map never holds one directory twice.
TEST(ImageDamage, directories_that_cannot_be_read) {
    Base b;
    uint32_t root = iso::root_extent(b.img);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string map;
        std::string request;
        std::string screen;
    } cases[] = {
        // No disc to be read: no map is made, and the door finds none.
        {"garbage instead of an image", [](std::string& i) { i = random_bytes(1 << 20, 33); }, "", "about.txt",
         no_map()},
        {"empty file", [](std::string& i) { i.clear(); }, "", "about.txt", no_map()},
        {"image truncated after the root directory",
         [&](std::string& i) { i.resize((root + 1) * iso::kBlock); },
         crlf_lines({"*D:\\", "ABOUT.TXT", "*D:\\DOCS\\", "*D:\\GAMES\\"}), "about.txt", open_error()},
        {"directory extent past the end of the image",
         [&](std::string& i) { iso::put_both(i, b.at("GAMES") + iso::kExtent, 0x7FFFFFF0u); },
         crlf_lines({"*D:\\", "ABOUT.TXT", "*D:\\DOCS\\", "NOTES.TXT", "*D:\\GAMES\\"}), "notes.txt",
         one_transfer("NOTES.TXT", 5)},
        {"directory that is its own grandparent",
         [&](std::string& i) { iso::put_both(i, b.at("SUB") + iso::kExtent, root); },
         crlf_lines({"*D:\\", "ABOUT.TXT", "*D:\\DOCS\\", "NOTES.TXT", "*D:\\GAMES\\", "TEN.BIN", "*D:\\GAMES\\SUB\\"}),
         "ten.bin", one_transfer("TEN.BIN", 10000)},
        {"directory that is the root",
         [&](std::string& i) { iso::put_both(i, b.at("GAMES") + iso::kExtent, root); },
         crlf_lines({"*D:\\", "ABOUT.TXT", "*D:\\DOCS\\", "NOTES.TXT", "*D:\\GAMES\\"}),
         "about.txt", one_transfer("ABOUT.TXT", 17)},
    };
    for (const Case& c : cases) {
        std::string img = b.img;
        c.damage(img);
        Visit v = visit(img, c.request);
        EXPECT_EQ(0, v.scan.status) << c.what;
        EXPECT_EQ("", v.scan.err) << c.what;
        EXPECT_EQ(c.map, v.map) << c.what;
        EXPECT_EQ(0, v.door.status) << c.what;
        EXPECT_EQ("", v.door.err) << c.what;
        EXPECT_EQ(c.screen, v.door.out) << c.what;
    }
}

// Records whose own fields lie: what they spoil is the library's to judge,
// but the other directories read as before and both programs end normally.
TEST(ImageDamage, records_that_lie_about_themselves) {
    Base b;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"record length 0", [&](std::string& i) { i[b.at("TEN.BIN;1")] = 0; }},
        {"record length past its block", [&](std::string& i) { i[b.at("TEN.BIN;1")] = char(255); }},
        {"name longer than its record", [&](std::string& i) { i[b.at("TEN.BIN;1") + 32] = char(200); }},
        {"directory of nearly 4 GiB", [&](std::string& i) { iso::put_both(i, b.at("SUB") + iso::kSize, 0xFFFFF800u); }},
        {"file marked as continued by nothing",
         [&](std::string& i) { i[b.at("TEN.BIN;1") + iso::kFlags] = char(iso::kNotFinal); }},
    };
    for (const Case& c : cases) {
        std::string img = b.img;
        c.damage(img);
        Visit v = visit(img, "notes.txt");
        EXPECT_EQ(0, v.scan.status) << c.what;
        EXPECT_EQ("", v.scan.err) << c.what;
        EXPECT_EQ(0, v.map.rfind("*D:\\\r\nABOUT.TXT\r\n*D:\\DOCS\\\r\nNOTES.TXT\r\n*D:\\GAMES\\\r\n", 0))
            << c.what << "\n"
            << v.map;
        EXPECT_EQ(0, v.door.status) << c.what;
        EXPECT_EQ("", v.door.err) << c.what;
        EXPECT_EQ(one_transfer("NOTES.TXT", 5), v.door.out) << c.what;
    }
}
