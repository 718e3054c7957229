// Images no mastering tool makes, written record by record: a bad record
// costs only itself, a file that would deliver bytes the image does not hold
// is damaged, and a request reads only what it names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "harness.h"
#include "host/hostcalls.h"
#include "host/hostfile.h"
#include "iso9660/iso9660.h"
#include "iso_writer.h"
#include "medium_reads.h"

using namespace th;
using isow::kDir;
using isow::kNotFinal;
using isow::Rec;
using isow::record;

namespace {

struct Disc {
    TempDir t;
    std::string path = t / "disc.iso";
    std::unique_ptr<iso9660::Image> img;
    explicit Disc(const std::string& bytes) {
        write_file(path, bytes);
        img = iso9660::Image::open(path);
    }
};

// "NAME" for a file, "NAME/" for a directory, "NAME!" for a damaged file.
std::vector<std::string> names(const iso9660::Listing& l) {
    std::vector<std::string> out;
    for (const iso9660::Entry& e : l.entries) out.push_back(std::string(l.name(e)) + (e.dir ? "/" : e.damaged ? "!" : ""));
    return out;
}

const iso9660::Entry* find(const iso9660::Listing& l, const std::string& name) {
    for (const iso9660::Entry& e : l.entries)
        if (l.name(e) == name) return &e;
    return nullptr;
}

// The file's bytes, or "<no open>" / "<read error>".
std::string contents(iso9660::Image& img, const iso9660::Listing& l, const std::string& name) {
    const iso9660::Entry* e = find(l, name);
    if (!e) return "<not listed>";
    auto f = img.open(l, *e);
    if (!f) return "<no open>";
    std::string out;
    char buf[70000];
    ssize_t r;
    while ((r = f->read(buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    return r < 0 ? "<read error>" : out;
}

const std::string alpha = "alpha", omega = "omega";

// A root of A.TXT, `middle` (raw records) and Z.TXT.
struct Siblings {
    isow::Writer w;
    uint32_t a = w.put(alpha), z = w.put(omega);
    std::string image(const std::string& middle) {
        uint32_t root = w.raw_dir(record({"A.TXT;1", a, 5}) + middle + record({"Z.TXT;1", z, 5}));
        return w.finish(root, w.dir_size);
    }
};

TEST(Iso9660Crafted, a_bad_record_costs_only_itself) {
    struct Case {
        const char* what;
        std::function<std::string(uint32_t data)> middle;
        std::vector<std::string> want;
    } cases[] = {
        {"interleaved by unit", [](uint32_t d) { return record({"B.TXT;1", d, 5, 0, 1, 0}); }, {"A.TXT", "Z.TXT"}},
        {"interleaved by gap", [](uint32_t d) { return record({"B.TXT;1", d, 5, 0, 0, 1}); }, {"A.TXT", "Z.TXT"}},
        {"a chain followed by another name",
         [](uint32_t d) { return record({"M.TXT;1", d, 2048, kNotFinal}) + record({"N.TXT;1", d, 5}); },
         {"A.TXT", "N.TXT", "Z.TXT"}},
        {"a directory in sections",
         [](uint32_t d) { return record({"D", d, 2048, kDir | kNotFinal}) + record({"D", d, 2048, kDir}); },
         {"A.TXT", "Z.TXT"}},
        {"a chain with an interleaved section",
         [](uint32_t d) { return record({"M.TXT;1", d, 2048, kNotFinal}) + record({"M.TXT;1", d + 1, 5, 0, 1, 1}); },
         {"A.TXT", "Z.TXT"}},
        {"a file named . as text", [](uint32_t d) { return record({".", d, 5}); }, {"A.TXT", "Z.TXT"}},
        {"a file named .. as text", [](uint32_t d) { return record({"..;1", d, 5}); }, {"A.TXT", "Z.TXT"}},
        {"a directory named .. as text", [](uint32_t d) { return record({"..", d, 2048, kDir}); }, {"A.TXT", "Z.TXT"}},
        {"an empty name", [](uint32_t d) { return record({"", d, 5}); }, {"A.TXT", "Z.TXT"}},
        {"a name of only a version", [](uint32_t d) { return record({";1", d, 5}); }, {"A.TXT", "Z.TXT"}},
        {"a record shorter than its fixed fields", [](uint32_t) { return std::string("\x10") + std::string(15, 'x'); },
         {"A.TXT", "Z.TXT"}},
        {"a name longer than its record",
         [](uint32_t d) {
             std::string r = record({"B.TXT;1", d, 5});
             r[32] = char(200);
             return r;
         },
         {"A.TXT", "Z.TXT"}},
        {"a second . and .. among the records",
         [](uint32_t d) { return record({std::string(1, '\0'), d, 2048, kDir}) + record({std::string(1, '\1'), d, 2048, kDir}); },
         {"A.TXT", "Z.TXT"}},
        {"a good chain between them",
         [](uint32_t d) { return record({"M.TXT;1", d, 2048, kNotFinal}) + record({"M.TXT;1", d + 1, 5}); },
         {"A.TXT", "M.TXT", "Z.TXT"}},
    };
    for (const Case& c : cases) {
        Siblings s;
        uint32_t data = s.w.put(random_bytes(4096, 7));
        Disc d(s.image(c.middle(data)));
        ASSERT_TRUE(d.img) << c.what;
        auto root = d.img->list(d.img->root());
        ASSERT_TRUE(root) << c.what;
        EXPECT_EQ(c.want, names(*root)) << c.what;
        EXPECT_EQ(alpha, contents(*d.img, *root, "A.TXT")) << c.what;
        EXPECT_EQ(omega, contents(*d.img, *root, "Z.TXT")) << c.what;
    }
}

// An unfinished chain at the very end has no sibling after it to keep.
TEST(Iso9660Crafted, a_chain_that_the_directory_ends_inside_is_left_out) {
    isow::Writer w;
    uint32_t a = w.put(alpha), m = w.put(random_bytes(2048, 8));
    uint32_t root = w.dir({{"A.TXT;1", a, 5}, {"M.TXT;1", m, 2048, kNotFinal}});
    Disc d(w.finish(root, w.dir_size));
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, names(*l));
}

// A zero length pads to the sector's end; the records of the next sector
// count. A record across a sector end is not read, and what a careless
// writer put right behind it is.
TEST(Iso9660Crafted, padding_and_records_across_a_sector_end) {
    isow::Writer w;
    uint32_t a = w.put(alpha), z = w.put(omega);
    // ".", ".." and A.TXT take 108 bytes; 48 fillers of 40 bring B.TXT to 20
    // bytes before the sector's end.
    std::string recs = record({"A.TXT;1", a, 5});
    std::vector<std::string> want = {"A.TXT"};
    for (int i = 0; i < 48; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "F%02d.T;1", i);
        recs += record({id, a, 5});
        want.push_back(std::string(id, 5));
    }
    ASSERT_EQ(2048u - 20, 68 + recs.size());
    recs += record({"B.TXT;1", a, 5}) + record({"Z.TXT;1", z, 5});
    want.push_back("Z.TXT");
    // A sector of padding: a zero length, then a record that must not be seen.
    recs.resize(2 * 2048 - 68, '\0');
    recs += std::string(1, '\0') + record({"HIDDEN.TXT;1", a, 5}).substr(1);
    recs.resize(3 * 2048 - 68, '\0');
    recs += record({"LAST.TXT;1", a, 5});
    want.push_back("LAST.TXT");
    uint32_t root = w.raw_dir(recs);
    Disc d(w.finish(root, w.dir_size));
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ(want, names(*l));
    EXPECT_EQ(omega, contents(*d.img, *l, "Z.TXT"));
}

namespace {

struct Move {
    uint64_t from, len;
    ino_t ino;
    bool operator==(const Move&) const = default;
};
std::vector<Move> moves;  // the kernel copies asked for

}  // namespace

// The data of a file in sections comes section after section, and a copy
// moves each from where it lies in the image.
TEST(Iso9660Crafted, sections_read_in_order_and_say_where_they_lie) {
    isow::Writer w;
    std::string s1 = random_bytes(4096, 9), s2 = random_bytes(2048, 10), s3 = random_bytes(100, 11);
    uint32_t gap = w.put("between"), e3 = w.put(s3), e1 = w.put(s1), e2 = w.put(s2);
    (void)gap;
    uint32_t root = w.dir({{"M.BIN;1", e1, 4096, kNotFinal}, {"M.BIN;1", e2, 2048, kNotFinal}, {"M.BIN;1", e3, 100}});
    Disc d(w.finish(root, w.dir_size));
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    ASSERT_EQ(std::vector<std::string>{"M.BIN"}, names(*l));
    EXPECT_EQ(6244u, l->size(l->entries[0]));
    EXPECT_EQ(s1 + s2 + s3, contents(*d.img, *l, "M.BIN"));

    auto f = d.img->open(*l, l->entries[0]);
    ASSERT_TRUE(f);
    // A destination on the host, as the download directory's files are.
    struct Sink : dos::ByteFile {
        dos::HostFile hf;
        ssize_t read(void*, size_t) override { return -1; }
        ssize_t write(const void*, size_t) override { return -1; }
        bool close() override { return true; }
        dos::HostFile* host_file() override { return &hf; }
    } sink;
    TempDir t;
    sink.hf.fd = open((t / "copy").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_LE(0, sink.hf.fd);
    moves.clear();
    dos::host.copy_file_range = [](int in, off_t* ino, int out, off_t* outo, size_t n, unsigned fl) -> ssize_t {
        struct stat st;
        fstat(in, &st);
        moves.push_back({ino ? uint64_t(*ino) : UINT64_MAX, n, st.st_ino});
        return ::copy_file_range(in, ino, out, outo, n, fl);
    };
    std::vector<uint64_t> lens;
    char first[10];
    ASSERT_EQ(10, f->read(first, 10));  // a span starts where reading stopped
    dos::Span sp;
    while (f->span(sink, sp) && sp.len > 0) {
        lens.push_back(sp.len);
        EXPECT_FALSE(sp.hole);
        EXPECT_LT(0, f->move(sink, sp.len));
    }
    dos::reset_host_calls();
    close(sink.hf.fd);
    EXPECT_EQ(sp.len, 0u);
    EXPECT_EQ((std::vector<uint64_t>{4086, 2048, 100}), lens);
    struct stat img;
    ASSERT_EQ(0, stat(d.path.c_str(), &img));
    EXPECT_EQ((std::vector<Move>{{e1 * 2048ull + 10, 4086, img.st_ino}, {e2 * 2048ull, 2048, img.st_ino},
                                 {e3 * 2048ull, 100, img.st_ino}}),
              moves)
        << "from the image's own descriptor, at each section's place";
    EXPECT_TRUE((s1 + s2 + s3).substr(10) == read_file(t / "copy"));
    EXPECT_EQ(0, f->read(first, 10));
    EXPECT_LT(f->write("x", 1), 0);
    EXPECT_TRUE(f->close());
}

// Files that would deliver bytes the image does not hold are listed with
// their size, but do not open.
TEST(Iso9660Crafted, files_beyond_or_overlapping_are_damaged) {
    struct Case {
        const char* what;
        std::function<std::vector<Rec>(uint32_t data, uint32_t end)> recs;
        uint64_t size;
    } cases[] = {
        {"data past the end", [](uint32_t, uint32_t end) { return std::vector<Rec>{{"B.BIN;1", end + 100, 10}}; }, 10},
        {"data from the very end", [](uint32_t, uint32_t end) { return std::vector<Rec>{{"B.BIN;1", end, 1}}; }, 1},
        {"a second section past the end",
         [](uint32_t d, uint32_t end) {
             return std::vector<Rec>{{"B.BIN;1", d, 2048, kNotFinal}, {"B.BIN;1", end + 5, 2048}};
         },
         4096},
        {"two sections over the same block",
         [](uint32_t d, uint32_t) { return std::vector<Rec>{{"B.BIN;1", d, 2048, kNotFinal}, {"B.BIN;1", d, 2048}}; },
         4096},
        {"sections that overlap in part",
         [](uint32_t d, uint32_t) { return std::vector<Rec>{{"B.BIN;1", d + 1, 4096, kNotFinal}, {"B.BIN;1", d, 4096}}; },
         8192},
        {"2,000 sections, each the whole image",
         [](uint32_t, uint32_t end) {
             std::vector<Rec> v(2000, Rec{"B.BIN;1", 0, end * 2048, kNotFinal});
             v.back().flags = 0;
             return v;
         },
         0},
    };
    for (const Case& c : cases) {
        isow::Writer w;
        uint32_t a = w.put(alpha), data = w.put(random_bytes(3 * 2048, 12));
        // The image ends after the root, which takes at most 40 sectors.
        uint32_t end = w.next() + 40;
        std::vector<Rec> recs = {{"A.TXT;1", a, 5}};
        for (const Rec& r : c.recs(data, end)) recs.push_back(r);
        uint32_t root = w.dir(recs);
        std::string bytes = w.finish(root, w.dir_size);
        ASSERT_LE(bytes.size(), end * 2048u) << c.what;
        bytes.resize(end * 2048u, '\0');
        Disc d(bytes);
        ASSERT_TRUE(d.img) << c.what;
        auto l = d.img->list(d.img->root());
        ASSERT_TRUE(l) << c.what;
        EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.BIN!"}), names(*l)) << c.what;
        uint64_t want = c.size ? c.size : 2000ull * end * 2048;
        EXPECT_EQ(want, l->size(*find(*l, "B.BIN"))) << c.what;
        EXPECT_EQ("<no open>", contents(*d.img, *l, "B.BIN")) << c.what;
        EXPECT_EQ(alpha, contents(*d.img, *l, "A.TXT")) << c.what;
    }
}

// A file that starts inside the image and runs past its end is what a cut
// disc holds: it opens, gives the bytes the image has, then a read error.
TEST(Iso9660Crafted, a_file_running_past_the_end_reads_what_the_image_holds) {
    isow::Writer w;
    const std::string data = random_bytes(3 * 2048, 12);
    uint32_t d0 = w.put(data);
    uint32_t root = w.dir({{"B.BIN;1", d0, 0xFFFFF000u}});
    const std::string bytes = w.finish(root, w.dir_size);
    Disc d(bytes);
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ(std::vector<std::string>{"B.BIN"}, names(*l));
    EXPECT_EQ(0xFFFFF000u, l->size(*find(*l, "B.BIN")));
    auto f = d.img->open(*l, *find(*l, "B.BIN"));
    ASSERT_TRUE(f);
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = f->read(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    EXPECT_EQ(-1, n);
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(bytes.size() - size_t(d0) * 2048, got.size());
    EXPECT_EQ(0u, got.rfind(data, 0));
}

// An empty file needs no data, wherever its extent says it is.
TEST(Iso9660Crafted, an_empty_file_opens_wherever_it_points) {
    isow::Writer w;
    uint32_t root = w.dir({{"E.TXT;1", 0xFFFFFFF0u, 0}});
    Disc d(w.finish(root, w.dir_size));
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ(std::vector<std::string>{"E.TXT"}, names(*l));
    EXPECT_EQ("", contents(*d.img, *l, "E.TXT"));
}

// A directory whose records lie outside the image cannot be listed; its
// siblings and its parent can.
TEST(Iso9660Crafted, directories_outside_the_image_are_unreadable) {
    isow::Writer w;
    uint32_t a = w.put(alpha);
    uint32_t good = w.dir({{"A.TXT;1", a, 5}});
    uint32_t good_size = w.dir_size;
    uint32_t end = w.next() + 1;
    uint32_t root = w.dir({{"FAR", end + 10, 2048, kDir},
                           {"GOOD", good, good_size, kDir},
                           {"HUGE", good, 0xFFFFF800u, kDir},
                           {"LONG", good, (end - good + 1) * 2048, kDir}});
    Disc d(w.finish(root, w.dir_size));
    ASSERT_EQ(end * 2048u, read_file(d.path).size());
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ((std::vector<std::string>{"FAR/", "GOOD/", "HUGE/", "LONG/"}), names(*l));
    for (const char* bad : {"FAR", "HUGE", "LONG"}) EXPECT_FALSE(d.img->list(find(*l, bad)->where)) << bad;
    auto g = d.img->list(find(*l, "GOOD")->where);
    ASSERT_TRUE(g);
    EXPECT_EQ(alpha, contents(*d.img, *g, "A.TXT"));
}

// Nothing is read deeper than asked: the root of a chain of 30,000
// directories costs one read of one sector, and each level one more.
TEST(Iso9660Crafted, a_deep_chain_reads_only_what_is_asked) {
    isow::Writer w;
    constexpr uint32_t kLevels = 30000;
    uint32_t root = w.next();
    for (uint32_t i = 0; i < kLevels; ++i) {
        // Each level takes one sector, so the next one's extent is known.
        if (i + 1 < kLevels)
            w.dir({{"D" + std::to_string(i + 1), w.next() + 1, 2048, kDir}});
        else
            w.dir({{"BOTTOM.TXT;1", root, 5}});
    }
    Disc d(w.finish(root, 2048));
    ASSERT_TRUE(d.img);
    Reads reads;
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ(std::vector<std::string>{"D1/"}, names(*l));
    EXPECT_EQ(1u, reads.calls);
    EXPECT_EQ(2048u, reads.bytes);
    for (int i = 0; i < 100; ++i) l = d.img->list(l->entries.at(0).where);
    EXPECT_EQ(std::vector<std::string>{"D101/"}, names(*l));
    EXPECT_EQ(101u, reads.calls);
    l = d.img->list({root + kLevels - 1, 2048});
    ASSERT_TRUE(l);
    EXPECT_EQ(std::vector<std::string>{"BOTTOM.TXT"}, names(*l));
}

// A directory whose record leads back to the root shows the root's
// entries, read once while they are held.
TEST(Iso9660Crafted, a_directory_loop_is_read_as_asked) {
    isow::Writer w;
    uint32_t a = w.put(alpha);
    uint32_t root = w.next();
    w.dir({{"A.TXT;1", a, 5}, {"LOOP", root, 2048, kDir}});
    Disc d(w.finish(root, w.dir_size));
    Reads reads;
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "LOOP/"}), names(*l));
    auto again = l;
    for (int i = 0; i < 1000; ++i) again = d.img->list(find(*again, "LOOP")->where);
    EXPECT_EQ(names(*l), names(*again));
    EXPECT_EQ(alpha, contents(*d.img, *again, "A.TXT"));
    EXPECT_EQ(2u, reads.calls) << "the root once, and A.TXT";
}

// Records of one name are files of one name each; the layer above tells
// them apart.
TEST(Iso9660Crafted, five_thousand_records_of_one_name) {
    isow::Writer w;
    std::vector<Rec> recs;
    std::vector<uint32_t> data;
    for (int i = 0; i < 5000; ++i) data.push_back(w.put(std::to_string(i)));
    for (int i = 0; i < 5000; ++i) recs.push_back({"SAME.TXT;1", data[size_t(i)], uint32_t(std::to_string(i).size())});
    uint32_t root = w.dir(recs);
    Disc d(w.finish(root, w.dir_size));
    auto l = d.img->list(d.img->root());
    ASSERT_TRUE(l);
    ASSERT_EQ(5000u, l->entries.size());
    for (int i = 0; i < 5000; i += 499) {
        const iso9660::Entry& e = l->entries[size_t(i)];
        EXPECT_EQ("SAME.TXT", l->name(e));
        auto f = d.img->open(*l, e);
        ASSERT_TRUE(f);
        char buf[16];
        ssize_t n = f->read(buf, sizeof buf);
        EXPECT_EQ(std::to_string(i), std::string(buf, size_t(std::max<ssize_t>(n, 0))));
    }
}

// The descriptor set must hold a primary volume descriptor of 2048-byte
// blocks before its end.
TEST(Iso9660Crafted, the_volume_descriptor) {
    isow::Writer base;
    uint32_t a = base.put(alpha);
    uint32_t root = base.dir({{"A.TXT;1", a, 5}});
    const std::string good = base.finish(root, base.dir_size);
    const size_t pvd = 16 * 2048, term = 17 * 2048;
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        bool opens;
    } cases[] = {
        {"as written", [](std::string&) {}, true},
        {"no descriptor at all", [&](std::string& s) { std::fill(s.begin() + pvd, s.begin() + term + 2048, '\0'); }, false},
        {"the terminator first", [&](std::string& s) { s[pvd] = char(255); }, false},
        {"another descriptor first",
         [&](std::string& s) {
             s.replace(term, 2048, s.substr(pvd, 2048));
             s[pvd] = 0;  // a boot record
         },
         true},
        {"the standard identifier wrong", [&](std::string& s) { s[pvd + 3] = 'X'; }, false},
        {"blocks of 512 bytes", [&](std::string& s) { s[pvd + 128] = s[pvd + 131] = 0, s[pvd + 129] = s[pvd + 130] = 2; }, false},
        {"a root record too short", [&](std::string& s) { s[pvd + 156] = 20; }, false},
        {"cut inside the descriptor", [&](std::string& s) { s.resize(pvd + 1000); }, false},
        {"cut after the descriptors", [&](std::string& s) { s.resize(term + 2048); }, true},
        {"an empty file", [](std::string& s) { s.clear(); }, false},
        {"a descriptor set that never ends",
         [&](std::string& s) {
             std::string many;
             for (int i = 0; i < 300; ++i) many += s.substr(term, 2048);
             for (char& c : many)
                 if (c == char(255)) c = 2;
             s = s.substr(0, pvd) + many;
         },
         false},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.change(bytes);
        Disc d(bytes);
        EXPECT_EQ(c.opens, bool(d.img)) << c.what;
    }
}

// A medium that holds less than it said: a directory cut short does not
// list, a file cut short reads what is left and then fails, and a read that
// comes short is an error, not an end.
TEST(Iso9660Crafted, a_truncated_image) {
    isow::Writer w;
    std::string big = random_bytes(200000, 13);
    uint32_t a = w.put(alpha);
    uint32_t sub = w.dir({{"A.TXT;1", a, 5}});
    uint32_t sub_size = w.dir_size;
    // BIG.BIN's data comes last, after the root.
    uint32_t b = w.next() + 1;
    uint32_t root = w.dir({{"A.TXT;1", a, 5}, {"BIG.BIN;1", b, uint32_t(big.size())}, {"SUB", sub, sub_size, kDir}});
    ASSERT_EQ(b, w.put(big));
    const std::string whole = w.finish(root, w.dir_size);

    {
        Disc d(whole.substr(0, root * 2048 + 1000));
        ASSERT_TRUE(d.img);
        EXPECT_FALSE(d.img->list(d.img->root())) << "cut inside the root's records";
    }
    {
        Disc d(whole);
        ASSERT_TRUE(d.img);
        ASSERT_EQ(0, ::truncate(d.path.c_str(), off_t(root * 2048 + 1000)));
        EXPECT_FALSE(d.img->list(d.img->root())) << "the root's records come short";
    }
    {
        Disc d(whole.substr(0, b * 2048 + 100000));
        ASSERT_TRUE(d.img);
        auto l = d.img->list(d.img->root());
        ASSERT_TRUE(l);
        EXPECT_EQ((std::vector<std::string>{"A.TXT", "BIG.BIN", "SUB/"}), names(*l)) << "cut inside BIG.BIN";
        EXPECT_EQ("<read error>", contents(*d.img, *l, "BIG.BIN"));
        EXPECT_EQ(alpha, contents(*d.img, *l, "A.TXT"));
        auto s = d.img->list(find(*l, "SUB")->where);
        ASSERT_TRUE(s);
        EXPECT_EQ(alpha, contents(*d.img, *s, "A.TXT"));
    }
    {
        Disc d(whole);
        auto l = d.img->list(d.img->root());
        ASSERT_TRUE(l);
        auto f = d.img->open(*l, *find(*l, "BIG.BIN"));
        ASSERT_TRUE(f);
        char buf[65536];
        ASSERT_EQ(65536, f->read(buf, sizeof buf));
        // The medium shrinks under the open file.
        ASSERT_EQ(0, ::truncate(d.path.c_str(), off_t(b * 2048 + 100000)));
        errno = 0;
        EXPECT_EQ(-1, f->read(buf, sizeof buf));
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ(-1, f->read(buf, sizeof buf)) << "and stays failed";
    }
}

}  // namespace
