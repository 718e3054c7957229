// Discs whose structure is hostile, as drive D of a real site: files that
// share one extent, directories that lead back to the root, associated
// records, extended attribute records and directories too big to hold.
// The mapper and the door run on images written record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>

#include "harness.h"
#include "image_iso.h"
#include "iso_writer.h"

using namespace th;
using isow::kDir;
using isow::Rec;

namespace {

constexpr uint8_t kAssoc = 0x04;

struct Visit {
    Result scan, door;
    std::string map;
    std::vector<std::string> dl;
    std::map<std::string, std::string> bytes;  // of the download directory's files, by name
    size_t inodes = 0;                          // of its .BIN files
};

// Drive D is `img`; the mapper runs, then a caller types `input`.
Visit visit(const std::string& img, const std::string& input) {
    Site s;
    write_file(s.dir / "disc.iso", img);
    point_d(s, "../disc.iso");
    RunOptions o;
    o.timeout_s = 60;
    Visit v;
    v.scan = run("shelfscan", s.dir.path(), "", o);
    v.map = read_file(s.dir / "CDROM.MAP");
    v.door = s.door(input, o);
    v.dl = list_dir(s.dl);
    for (const std::string& n : v.dl) v.bytes[n] = read_file(s.dl + "/" + n);
    v.inodes = std::stoul(sh("ls -i " + s.dl + "/*.BIN 2>/dev/null | awk '{print $1}' | sort -u | wc -l"));
    return v;
}

std::string fname(const char* fmt, int i) {
    char b[32];
    std::snprintf(b, sizeof b, fmt, i);
    return b;
}

std::string limit_reached(const std::string& name) {
    return screen::searching() + screen::over_limit(name);
}

// Thirty files share one extent of 100,000 bytes in an image of about
// 150 KB, and one more starts a block into it: the visit copies one of the
// thirty, the same one again (a name counts once), links the others to that
// copy at no cost, and refuses the overlapping one; a name not on the disc
// is still a miss.
TEST(ImageHostile, files_sharing_one_extent_copy_no_more_than_the_disc_holds) {
    isow::Writer w;
    std::string shared = random_bytes(100000, 5);
    uint32_t at = w.put(shared), small = w.put("tiny");
    std::vector<Rec> recs = {{"A.TXT;1", small, 4}, {"G.BIN;1", at + 1, uint32_t(shared.size() - 2048)}};
    for (int i = 0; i < 30; ++i) recs.push_back({fname("F%02d.BIN;1", i), at, uint32_t(shared.size())});
    uint32_t root = w.dir(recs);
    std::string img = w.finish(root, w.dir_size);
    ASSERT_LT(img.size(), 200000u);
    Visit v = visit(img, "f00.bin\r\nf01.bin\r\nf00.bin\r\nnone.bin\r\ng.bin\r\nf02.bin\r\na.txt\r\n\r\n");
    EXPECT_EQ(0, v.door.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("F00.BIN", 100000) + screen::prompt(false) +
                  screen::transfer("F01.BIN", 100000) + screen::prompt(false) + screen::transfer("F00.BIN", 100000) +
                  screen::prompt(false) + screen::miss("NONE.BIN") + screen::prompt(false) +
                  limit_reached("G.BIN") + screen::prompt(false) + screen::transfer("F02.BIN", 100000) +
                  screen::prompt(false) + screen::transfer("A.TXT", 4) + screen::prompt(false) + screen::end(),
              v.door.out);
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "F00.BIN", "F01.BIN", "F02.BIN", "FILES.BBS", "FILES.CBS"}), v.dl);
    for (const char* n : {"F00.BIN", "F01.BIN", "F02.BIN"}) EXPECT_EQ(shared, v.bytes[n]) << n;
    EXPECT_EQ(1u, v.inodes) << "one file under three names";
}

// A root whose subdirectory records all lead back to it: each gets its
// header and no names, so the map holds the root's names once.
TEST(ImageHostile, directories_that_lead_back_to_the_root_are_mapped_once) {
    isow::Writer w;
    uint32_t a = w.put("alpha");
    uint32_t root = w.next();
    std::vector<Rec> recs = {{"A.TXT;1", a, 5}, {"B.TXT;1", a, 5}};
    for (int i = 0; i < 20; ++i) recs.push_back({fname("D%02d", i), root, 2048, kDir});
    w.dir(recs);
    Visit v = visit(w.finish(root, w.dir_size), "b.txt\r\n\r\n");
    std::string want = crlf_lines({"*D:\\", "A.TXT", "B.TXT"});
    for (int i = 0; i < 20; ++i) want += "*D:\\" + fname("D%02d", i) + "\\\r\n";
    EXPECT_EQ(want, v.map);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("B.TXT", 5) + screen::prompt(false) +
                  screen::end(),
              v.door.out);
}

// An associated record (a resource fork) before the file of its name gives
// way to the file, in the map and in the copy; one with no file stays. A
// file's and a directory's data start after their extended attribute record.
TEST(ImageHostile, associated_records_and_extended_attributes) {
    isow::Writer w;
    std::string doc(180, 'd'), fork(376, 'R'), body = random_bytes(3000, 9);
    uint32_t fork_at = w.put(fork), doc_at = w.put(doc);
    // One block of attributes, then the data.
    uint32_t xar_at = w.put(std::string(2048, 'X') + body);
    uint32_t n = w.put("notes");
    // XDIR: a block of attributes, then its records; the root comes next.
    uint32_t sub = w.put(std::string(2048, 'X'));
    std::string sub_recs = isow::record({std::string(1, '\0'), sub, 2048, kDir, 0, 0, 1}) +
                           isow::record({std::string(1, '\1'), sub + 2, 2048, kDir}) +
                           isow::record({"NOTES.TXT;1", n, 5});
    w.put(sub_recs);
    uint32_t root = w.dir({{"DOC.TXT;1", fork_at, 376, kAssoc},
                           {"DOC.TXT;1", doc_at, 180},
                           {"FORK.TXT;1", fork_at, 376, kAssoc},
                           {"XAR.BIN;1", xar_at, uint32_t(body.size()), 0, 0, 0, 1},
                           {"XDIR", sub, 2048, kDir, 0, 0, 1}});
    ASSERT_EQ(sub + 2, root);
    Visit v = visit(w.finish(root, w.dir_size), "doc.txt\r\nxar.bin\r\nnotes.txt\r\nfork.txt\r\n\r\n");
    EXPECT_EQ(crlf_lines({"*D:\\", "DOC.TXT", "FORK.TXT", "XAR.BIN", "*D:\\XDIR\\", "NOTES.TXT"}), v.map);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("DOC.TXT", 180) + screen::prompt(false) +
                  screen::transfer("XAR.BIN", body.size()) + screen::prompt(false) +
                  screen::transfer("NOTES.TXT", 5) + screen::prompt(false) + screen::transfer("FORK.TXT", 376) +
                  screen::prompt(false) + screen::end(),
              v.door.out);
}

// Two records of one name: the map lists it once and the door fetches the
// first, in a small directory, in one searched by bisection and in one too
// big to hold; side by side, or the first put out of order in front.
TEST(ImageHostile, of_two_records_of_one_name_the_first_is_fetched) {
    for (int filler : {0, 1000, 100000, -1000, -100000}) {
        isow::Writer w;
        uint32_t x = w.put("x"), first = w.put("first"), second = w.put("second!");
        std::vector<Rec> recs;
        if (filler < 0) recs.push_back({"B.TXT;1", first, 5});
        for (int i = 0; i < std::abs(filler); ++i) recs.push_back({fname("A%06d.ZIP;1", i), x, 1});
        if (filler >= 0) recs.push_back({"B.TXT;1", first, 5});
        recs.push_back({"B.TXT;1", second, 7});
        for (int i = 0; i < std::abs(filler); ++i) recs.push_back({fname("C%06d.ZIP;1", i), x, 1});
        uint32_t root = w.dir(recs);
        Visit v = visit(w.finish(root, w.dir_size), "b.txt\r\n\r\n");
        size_t at = v.map.find("\r\nB.TXT\r\n");
        EXPECT_NE(std::string::npos, at) << filler;
        EXPECT_EQ(std::string::npos, v.map.find("\r\nB.TXT\r\n", at + 1)) << filler;
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("B.TXT", 5) + screen::prompt(false) +
                      screen::end(),
                  v.door.out)
            << filler;
    }
}

// ECMA-119's order: names by their bases padded with blanks, then by
// extension, as a mastering tool writes the records.
bool ecma_before(const std::string& a, const std::string& b) {
    auto half = [](const std::string& s, bool ext) {
        size_t dot = s.find('.');
        return ext ? s.substr(dot + 1) : s.substr(0, dot);
    };
    auto padded_less = [](std::string x, std::string y) {
        x.resize(std::max(x.size(), y.size()), ' ');
        y.resize(x.size(), ' ');
        return x < y;
    };
    std::string ba = half(a, false), bb = half(b, false);
    if (ba != bb) return padded_less(ba, bb);
    return padded_less(half(a, true), half(b, true));
}

// The alias of the k-th of names that share the basis LONG_N and the
// extension TEX: the basis is cut so that the name stays within 8.
std::string long_alias(int k) {
    std::string n = std::to_string(k);
    return std::string("LONG_N").substr(0, 7 - n.size()) + "~" + n + ".TEX";
}

// Directories too big to hold are mapped whole, in DOS order, and fetched:
// 120,000 8.3 names in order; 60,000 long names, each with its alias; the
// same 120,000 names with their records out of order; and 120,002 names of
// a relaxed disc, where ECMA-119 puts X.TXT before X-1.TXT and DOS order
// puts it after every X-....TXT.
TEST(ImageHostile, directories_too_big_to_hold_are_mapped_whole) {
    isow::Writer w;
    uint32_t x = w.put("x"), plain = w.put("plain x"), dash = w.put("dash one");
    std::vector<Rec> flat, aliased, unsorted, relaxed;
    for (int i = 0; i < 120000; ++i) flat.push_back({fname("F%06d.ZIP;1", i), x, 1});
    for (int i = 0; i < 60000; ++i) aliased.push_back({fname("LONG_NAME_NUMBER_%06d.TEXT;1", i), x, 1});
    for (int i = 0; i < 120000; ++i) unsorted.push_back({fname("U%06d.ZIP;1", (i * 7919) % 120000), x, 1});
    std::vector<std::string> relaxed_names = {"X.TXT", "X-1.TXT"};
    for (int i = 0; i < 120000; ++i) relaxed_names.push_back(fname("X-%06d.TXT", i));
    std::sort(relaxed_names.begin(), relaxed_names.end(), ecma_before);
    ASSERT_EQ("X.TXT", relaxed_names[0]);
    for (const std::string& n : relaxed_names)
        relaxed.push_back({n + ";1", n == "X.TXT" ? plain : n == "X-1.TXT" ? dash : x, n == "X.TXT" ? 7u : n == "X-1.TXT" ? 8u : 1u});
    std::vector<Rec> dirs;
    uint32_t at = w.dir(aliased);
    dirs.push_back({"ALIASED", at, w.dir_size, kDir});
    at = w.dir(flat);
    dirs.push_back({"FLAT", at, w.dir_size, kDir});
    at = w.dir(relaxed);
    dirs.push_back({"RELAXED", at, w.dir_size, kDir});
    at = w.dir(unsorted);
    dirs.push_back({"UNSORTED", at, w.dir_size, kDir});
    uint32_t root = w.dir(dirs);
    Visit v = visit(w.finish(root, w.dir_size), "f119999.zip\r\nlo~54321.tex\r\nx.txt\r\nx-1.txt\r\nu000007.zip\r\n\r\n");
    std::string want = crlf_lines({"*D:\\", "*D:\\ALIASED\\"});
    std::vector<std::string> aliases;
    for (int k = 1; k <= 60000; ++k) aliases.push_back(long_alias(k));
    std::sort(aliases.begin(), aliases.end());
    for (const std::string& a : aliases) want += a + "\r\n";
    want += "*D:\\FLAT\\\r\n";
    for (int i = 0; i < 120000; ++i) want += fname("F%06d.ZIP", i) + "\r\n";
    want += "*D:\\RELAXED\\\r\n";
    std::sort(relaxed_names.begin(), relaxed_names.end());
    for (const std::string& n : relaxed_names) want += n + "\r\n";
    want += "*D:\\UNSORTED\\\r\n";
    for (int i = 0; i < 120000; ++i) want += fname("U%06d.ZIP", i) + "\r\n";
    EXPECT_TRUE(want == v.map) << "map of " << v.map.size() << " bytes, want " << want.size();
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("F119999.ZIP", 1) + screen::prompt(false) +
                  screen::transfer("LO~54321.TEX", 1) + screen::prompt(false) + screen::transfer("X.TXT", 7) +
                  screen::prompt(false) + screen::transfer("X-1.TXT", 8) + screen::prompt(false) +
                  screen::transfer("U000007.ZIP", 1) + screen::prompt(false) + screen::end(),
              v.door.out);
}

}  // namespace
