// The lazy reader against libisofs's whole-tree import, over images that
// xorriso and genisoimage make: every name, kind, size and byte of the
// primary volume must agree.
#include <gtest/gtest.h>
#include <libisofs/libisofs.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <map>
#include <tuple>

#include "harness.h"
#include "image_iso.h"
#include "iso9660/iso9660.h"

using namespace th;

namespace {

struct Node {
    bool dir = false;
    uint64_t size = 0;
    bool operator==(const Node&) const = default;
    friend std::ostream& operator<<(std::ostream& o, const Node& n) {
        return o << (n.dir ? "dir" : "file of " + std::to_string(n.size));
    }
};
using View = std::map<std::string, Node>;  // path -> what lies there

// What the oracle and the reader have to say about one image.
struct Walk {
    View view;
    std::map<std::string, std::string> bytes;  // path -> contents, for small files
    std::map<std::string, uint64_t> hashes;   // path -> FNV-1a of the contents, for all
};

uint64_t fnv(uint64_t h, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 1099511628211ull;
    return h;
}
constexpr uint64_t kFnv = 14695981039346656037ull;

std::string strip(std::string n) {  // the reader's names carry no ";1" or trailing dot
    size_t semi = n.rfind(';');
    if (semi != std::string::npos && n.find_first_not_of("0123456789", semi + 1) == std::string::npos) n.erase(semi);
    while (!n.empty() && n.back() == '.') n.pop_back();
    return n;
}

// The oracle, with every extension off and the names as recorded.
Walk oracle(const std::string& path) {
    static bool ready = [] {
        iso_init();
        iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>(""));
        return true;
    }();
    (void)ready;
    Walk w;
    IsoDataSource* src = nullptr;
    IsoReadOpts* opts = nullptr;
    IsoImage* image = nullptr;
    if (iso_data_source_new_from_file(path.c_str(), &src) != 1 || iso_read_opts_new(&opts, 0) != 1 ||
        iso_image_new("", &image) != 1)
        throw std::runtime_error("libisofs");
    iso_read_opts_set_no_rockridge(opts, 1);
    iso_read_opts_set_no_joliet(opts, 1);
    iso_read_opts_set_no_iso1999(opts, 1);
    iso_read_opts_set_no_aaip(opts, 1);
    iso_read_opts_set_no_md5(opts, 1);
    iso_read_opts_set_ecma119_map(opts, 0);
    if (iso_image_import(image, src, opts, nullptr) < 0) throw std::runtime_error("import " + path);
    iso_read_opts_free(opts);
    std::vector<char> buf(1 << 20);
    std::function<void(IsoDir*, const std::string&)> walk = [&](IsoDir* d, const std::string& at) {
        IsoDirIter* it = nullptr;
        iso_dir_get_children(d, &it);
        IsoNode* n = nullptr;
        while (iso_dir_iter_next(it, &n) == 1) {
            std::string p = at + "/" + strip(iso_node_get_name(n));
            if (iso_node_get_type(n) == LIBISO_DIR) {
                w.view[p] = {true, 0};
                walk(reinterpret_cast<IsoDir*>(n), p);
                continue;
            }
            EXPECT_EQ(LIBISO_FILE, iso_node_get_type(n)) << p;
            IsoFile* f = reinterpret_cast<IsoFile*>(n);
            uint64_t size = uint64_t(iso_file_get_size(f));
            w.view[p] = {false, size};
            IsoStream* s = iso_file_get_stream(f);
            EXPECT_EQ(1, iso_stream_open(s)) << p;
            uint64_t h = kFnv, got = 0;
            std::string small;
            int r;
            while ((r = iso_stream_read(s, buf.data(), buf.size())) > 0) {
                h = fnv(h, buf.data(), size_t(r));
                if (size <= 1 << 20) small.append(buf.data(), size_t(r));
                got += uint64_t(r);
            }
            EXPECT_EQ(0, r) << p;
            EXPECT_EQ(size, got) << p;
            iso_stream_close(s);
            w.hashes[p] = h;
            if (size <= 1 << 20) w.bytes[p] = small;
        }
        iso_dir_iter_free(it);
    };
    walk(iso_image_get_root(image), "");
    iso_image_unref(image);
    iso_data_source_unref(src);
    return w;
}

Walk reader(const std::string& path) {
    Walk w;
    auto img = iso9660::Image::open(path);
    if (!img) throw std::runtime_error("reader cannot open " + path);
    std::vector<char> buf(1 << 20);
    std::function<void(iso9660::DirRef, const std::string&)> walk = [&](iso9660::DirRef d, const std::string& at) {
        auto l = img->list(d);
        EXPECT_TRUE(l) << at;
        if (!l) return;
        for (const iso9660::Entry& e : l->entries) {
            // An associated record gives way to the file of its name.
            if (e.assoc && std::any_of(l->entries.begin(), l->entries.end(), [&](const iso9660::Entry& o) {
                    return !o.assoc && l->name(o) == l->name(e);
                }))
                continue;
            std::string p = at + "/" + std::string(l->name(e));
            EXPECT_FALSE(w.view.count(p)) << p << " twice";
            EXPECT_FALSE(e.damaged) << p;
            if (e.dir) {
                w.view[p] = {true, 0};
                walk(e.where, p);
                continue;
            }
            w.view[p] = {false, l->size(e)};
            auto f = img->open(*l, e);
            EXPECT_TRUE(f) << p;
            if (!f) continue;
            uint64_t h = kFnv, got = 0;
            std::string small;
            ssize_t r;
            while ((r = f->read(buf.data(), buf.size())) > 0) {
                h = fnv(h, buf.data(), size_t(r));
                if (l->size(e) <= 1 << 20) small.append(buf.data(), size_t(r));
                got += uint64_t(r);
            }
            EXPECT_EQ(0, r) << p;
            EXPECT_EQ(l->size(e), got) << p;
            w.hashes[p] = h;
            if (l->size(e) <= 1 << 20) w.bytes[p] = small;
        }
    };
    walk(img->root(), "");
    return w;
}

// `drop`: paths of the oracle's that the reader rightly does not show.
void expect_same(const std::string& image, const std::string& what,
                 const std::function<bool(const Walk&, const std::string&)>& drop = nullptr) {
    Walk want = oracle(image), got = reader(image);
    if (drop)
        for (auto it = want.view.begin(); it != want.view.end();) {
            if (!drop(want, it->first)) {
                ++it;
                continue;
            }
            want.hashes.erase(it->first);
            want.bytes.erase(it->first);
            it = want.view.erase(it);
        }
    EXPECT_LT(1u, want.view.size()) << what;
    EXPECT_EQ(want.view, got.view) << what;
    EXPECT_EQ(want.hashes, got.hashes) << what;
    EXPECT_TRUE(want.bytes == got.bytes) << what;
}

// Names of every shape, sizes around the sector, a deep chain and a wide
// directory.
void make_tree(const TempDir& t) {
    std::string src = t / "src";
    mkdirs(src + "/docs/old");
    write_file(src + "/readme.txt", "read me\r\n");
    write_file(src + "/empty", "");
    write_file(src + "/NODOT", "no dot");
    write_file(src + "/Long File Name.text", "long");
    write_file(src + "/two.dots.here", "dots");
    write_file(src + "/.hidden", "hidden");
    write_file(src + "/docs/sector.bin", random_bytes(2048, 1));
    write_file(src + "/docs/sector1.bin", random_bytes(2049, 2));
    write_file(src + "/docs/old/big.zip", random_bytes(3000000, 3));
    std::string deep = src + "/deep";
    for (int i = 0; i < 12; ++i) deep += "/d" + std::to_string(i);
    mkdirs(deep);
    write_file(deep + "/bottom.txt", "bottom");
    mkdirs(src + "/wide");
    // More records than one 64 KiB read holds, even without the extensions.
    for (int i = 0; i < 2000; ++i) write_file(src + "/wide/f" + std::to_string(i) + ".dat", std::to_string(i));
}

TEST(Iso9660Oracle, images_from_both_tools_read_as_libisofs_reads_them) {
    TempDir t;
    make_tree(t);
    const char* tools[] = {"xorriso -as mkisofs", "genisoimage -quiet"};
    const char* levels[] = {"-iso-level 1", "-iso-level 2", "-iso-level 3"};
    const char* extensions[] = {"", "-R", "-J", "-R -J"};
    int n = 0;
    for (const char* tool : tools)
        for (const char* level : levels)
            for (const char* ext : extensions) {
                std::string cmd = std::string(tool) + " " + level + " " + ext;
                std::string img = t / ("i" + std::to_string(n++) + ".iso");
                ASSERT_TRUE(make_image(cmd, t / "src", img)) << cmd;
                expect_same(img, cmd);
            }
}

// An AppleDouble file beside doc.txt gives it a resource fork, which
// genisoimage -hfs records as an associated file of the same name before the
// file itself; the same for a directory's file.
TEST(Iso9660Oracle, hfs_image_reads_as_libisofs_reads_it) {
    TempDir t;
    std::string src = t / "src";
    mkdirs(src + "/sub");
    std::string fork(376, 'R');
    auto apple_double = [&] {
        std::string h = {0, 5, 0x16, 7, 0, 2, 0, 0};
        h += "Mac OS X        ";
        h += std::string{0, 2};
        auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        uint32_t off = uint32_t(h.size() + 24);
        h += be(9) + be(off) + be(32) + be(2) + be(off + 32) + be(uint32_t(fork.size()));
        return h + "TEXTttxt" + std::string(24, '\0') + fork;
    };
    write_file(src + "/doc.txt", std::string(180, 'd'));
    write_file(src + "/._doc.txt", apple_double());
    write_file(src + "/sub/notes.txt", "notes");
    write_file(src + "/sub/._notes.txt", apple_double());
    write_file(src + "/plain.txt", "plain");
    ASSERT_TRUE(make_image("genisoimage -quiet -hfs --osx-double", src, t / "hfs.iso"));
    std::string img = read_file(t / "hfs.iso");
    size_t first = iso::record(img, "DOC.TXT;1");
    ASSERT_NE(std::string::npos, first);
    ASSERT_EQ(0x04, img[first + iso::kFlags]) << "the fork comes first, as an associated file";
    // libisofs keeps each fork under a name of its own making (DOC____.TXT,
    // NOTES__.TXT);
    // a DOS CD-ROM driver shows the file alone.
    expect_same(t / "hfs.iso", "genisoimage -hfs", [&](const Walk& w, const std::string& p) {
        auto b = w.bytes.find(p);
        return b != w.bytes.end() && b->second == fork;
    });
    Walk got = reader(t / "hfs.iso");
    EXPECT_EQ(std::string(180, 'd'), got.bytes["/DOC.TXT"]);
}

// A file over 4 GiB comes in sections. The image holds the whole file
// (4.5 GiB of disk while the test runs), so it is made once.
TEST(Iso9660Oracle, file_in_sections_reads_as_libisofs_reads_it) {
    TempDir t;
    std::string huge = t / "src/huge.bin";
    mkdirs(t / "src");
    write_file(t / "src/small.txt", "small");
    // Sparse but for marks around the first section's end and at the tail.
    ASSERT_EQ(0, std::system(("truncate -s 4500M '" + huge + "'").c_str()));
    {
        std::string mark = random_bytes(6000, 4);
        FILE* f = std::fopen(huge.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, 4294967295 - 3000, SEEK_SET);
        std::fwrite(mark.data(), 1, mark.size(), f);
        std::fseek(f, 0, SEEK_END);
        std::fwrite("tail", 1, 4, f);
        std::fclose(f);
    }
    ASSERT_TRUE(make_image("xorriso -as mkisofs -iso-level 3", t / "src", t / "big.iso"));
    ::unlink(huge.c_str());
    auto img = iso9660::Image::open(t / "big.iso");
    ASSERT_TRUE(img);
    auto root = img->list(img->root());
    ASSERT_TRUE(root);
    auto it = std::find_if(root->entries.begin(), root->entries.end(), [&](auto& e) { return root->name(e) == "HUGE.BIN"; });
    ASSERT_NE(root->entries.end(), it);
    EXPECT_LT(1u, it->count) << "one file, several sections";
    EXPECT_EQ(4500ull * 1024 * 1024 + 4, root->size(*it));
    expect_same(t / "big.iso", "xorriso -iso-level 3, 4.5 GiB file");
}

}  // namespace
