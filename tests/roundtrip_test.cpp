// The operator's whole workflow: shelfconf writes cdrom.cfg, shelfscan maps a
// generated disc, and a caller fetches every file on it through shelfpull.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "harness.h"

using namespace th;

namespace {

// Builds a random disc from a fixed seed, runs the three programs over it in their working order
// and compares screen, copies and listings with values computed from the same file list. Names
// supplies the file and directory names, and each DiscFile keeps the bytes that the fetched copy
// must equal. The steps depend on each other: shelfscan needs the drive named in cdrom.cfg, and
// shelfpull needs the map, hence the ASSERTs between them.
struct DiscFile {
    std::string host;  // as created on the disc, in mixed case
    std::string data;
};

// Random 8.3 names, unique once upper-cased across the whole disc (the
// download directory is flat), in random case.
class Names {
public:
    // Holds a reference, so names, sizes and contents draw on one sequence, and the generator must
    // outlive this object.
    explicit Names(std::mt19937& g) : g_(g) {}
    std::string next(bool with_ext) {
        static const std::string chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-!#$%&'()@^{}~";
        for (;;) {
            // The base has 1 to 8 characters; below, three draws in four add an extension of 1 to
            // 3.
            std::string n = part(1 + g_() % 8, chars);
            if (with_ext && g_() % 4) n += "." + part(1 + g_() % 3, chars);
            std::string up = n;
            std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
            // A name starting with FILES. could clash with FILES.BBS or FILES.CBS in the download
            // directory.
            if (up.rfind("FILES.", 0) == 0 || up == "README.TXT" || up == "DESCRIPT.ZIP") continue;
            // A repeat draws again: Foo.zip and FOO.ZIP count as one name, and directory names
            // share the same set.
            if (used_.insert(up).second) return n;
        }
    }

private:
    std::string part(size_t n, const std::string& chars) {
        std::string s;
        while (s.size() < n) s += chars[g_() % chars.size()];
        return s;
    }
    std::mt19937& g_;
    std::set<std::string> used_;
};

// Only ASCII letters change, whatever the locale: a is 97 and A is 65, hence the 32.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

}  // namespace

TEST(Roundtrip, setup_map_and_door_fetch_every_file_of_a_generated_disc) {
    TempDir site;
    std::string disc = site / "disc";
    mkdirs(disc);
    mkdirs(site / "c/bbs/cdrom");
    mkdirs(site / "dosdevices");
    // Link targets resolve from the directory that holds the link, so ../disc is the disc
    // directory of the site.
    symlink_to("../disc", site / "dosdevices/d:");
    symlink_to("../c", site / "dosdevices/c:");

    // Files in the root, in three first-level directories and in two
    // second-level directories under each; sizes across the progress steps.
    std::mt19937 g(20261222);
    Names names(g);
    std::vector<DiscFile> files;
    auto add_files = [&](const std::string& dir, int n) {
        for (int i = 0; i < n; ++i) {
            // The first file is empty, the second has exactly 10000 bytes, and the others get 0 to
            // 39999.
            size_t size = files.empty() ? 0 : files.size() == 1 ? 10000 : g() % 40000;
            // Braced initialisers run left to right, so the name is drawn before the seed of the
            // data and the disc stays the same on every run.
            files.push_back({dir + "/" + names.next(true), random_bytes(size, unsigned(g()))});
            write_file(disc + "/" + files.back().host, files.back().data);
        }
    };
    // With the loop below this makes 3 + 3 * (3 + 2 * 2) = 24 files.
    add_files("", 3);
    for (int i = 0; i < 3; ++i) {
        std::string d1 = names.next(false);
        mkdirs(disc + "/" + d1);
        add_files(d1, 3);
        for (int j = 0; j < 2; ++j) {
            std::string d2 = d1 + "/" + names.next(false);
            mkdirs(disc + "/" + d2);
            add_files(d2, 2);
        }
    }

    Result conf = run("shelfconf", site.path(), "d\nc:\\bbs\\cdrom\n");
    ASSERT_EQ(0, conf.status) << conf.out;
    // The path comes back in upper case, yet has to lead shelfpull to the c/bbs/cdrom made in
    // lower case above.
    ASSERT_EQ("DC:\\BBS\\CDROM", read_file(site / "cdrom.cfg"));
    Result scan = run("shelfscan", site.path(), "");
    ASSERT_EQ(0, scan.status) << scan.out;
    ASSERT_EQ(" \r\n- Mapping the CDROM disk -\r\n", scan.out);

    // The caller asks for each file by its bare name, in either case.
    std::string input, want_screen = screen::start() + screen::prompt(true);
    std::vector<std::string> entries;
    std::vector<std::string> want_dl{"FILES.BBS", "FILES.CBS"};
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = files[i].host.substr(files[i].host.rfind('/') + 1);
        // Files at odd positions are asked for in lower case, the others in upper case; the screen
        // shows upper case for both.
        input += (i % 2 ? lower(name) : upper(name)) + "\r\n";
        want_screen += screen::transfer(upper(name), files[i].data.size()) + screen::prompt(false);
        entries.push_back(listing::entry(upper(name), files[i].data.size()));
        want_dl.push_back(upper(name));
    }
    want_screen += screen::end();
    Result door = run("shelfpull", site.path(), input + "\r\n");
    EXPECT_EQ(0, door.status);
    EXPECT_EQ("", door.err);
    EXPECT_EQ(want_screen, door.out);

    std::string dl = site / "c/bbs/cdrom";
    // Names were added in request order, while the directory listing is compared in sorted order.
    std::sort(want_dl.begin(), want_dl.end());
    EXPECT_EQ(want_dl, list_dir(dl));
    for (const auto& f : files) {
        std::string name = upper(f.host.substr(f.host.rfind('/') + 1));
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to 39999 random bytes.
        EXPECT_TRUE(read_file(dl + "/" + name) == f.data) << f.host << " differs from its copy";
    }
    // The entries stay in request order, which is the order the listings must have.
    EXPECT_EQ(listing::bbs(entries), read_file(dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs(entries), read_file(dl + "/FILES.CBS"));
}
