// What the door clears from the download directory when a visit starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "harness.h"

using namespace th;

namespace {
// A visit that asks for nothing: only the purge and fresh listings happen.
Result empty_visit(Site& s) {
    s.map("*D:\\\n");
    return s.door("\r");
}
}  // namespace

TEST(DoorPurge, keeps_readme_descript_and_subdirectories) {
    Site s;
    for (const char* f : {"README.TXT", "DESCRIPT.ZIP", "FILES.BBS", "FILES.CBS", "FOO.ZIP"}) write_file(s.dl + "/" + f, f);
    mkdirs(s.dl + "/OLD");
    write_file(s.dl + "/OLD/INNER.ZIP", "inner");
    Result r = empty_visit(s);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<std::string>({"DESCRIPT.ZIP", "FILES.BBS", "FILES.CBS", "OLD", "README.TXT"}), list_dir(s.dl));
    EXPECT_EQ("README.TXT", read_file(s.dl + "/README.TXT"));
    EXPECT_EQ("DESCRIPT.ZIP", read_file(s.dl + "/DESCRIPT.ZIP"));
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ("inner", read_file(s.dl + "/OLD/INNER.ZIP"));
}

TEST(DoorPurge, names_compared_as_dos_shows_them) {
    Site s;
    write_file(s.dl + "/readme.txt", "lower");     // shows as README.TXT: spared
    write_file(s.dl + "/Descript.Zip", "mixed");   // DESCRIPT.ZIP: spared
    write_file(s.dl + "/README.BAK", "bak");       // deleted
    write_file(s.dl + "/Long File Name.text", "");  // LONGFI~1.TEX: deleted
    write_file(s.dl + "/RO.ZIP", "ro");
    chmod((s.dl + "/RO.ZIP").c_str(), 0444);  // read-only stays, even for root
    write_file(s.dir / "outside.bin", "target");
    symlink_to(s.dir / "outside.bin", s.dl + "/LINK.ZIP");  // the link goes, not its target
    Result r = empty_visit(s);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<std::string>({"Descript.Zip", "FILES.BBS", "FILES.CBS", "RO.ZIP", "readme.txt"}),
              list_dir(s.dl));
    EXPECT_EQ("target", read_file(s.dir / "outside.bin"));
    EXPECT_EQ("ro", read_file(s.dl + "/RO.ZIP"));
}

TEST(DoorPurge, clears_at_most_199_names_per_visit_in_dos_name_order) {
    Site s;
    std::vector<std::string> names;
    for (int i = 0; i < 250; ++i) {
        char n[16];
        snprintf(n, sizeof n, i % 2 ? "f%03d.dat" : "F%03d.DAT", i);  // DOS shows both as F###.DAT
        names.push_back(n);
    }
    std::vector<std::string> made = names;
    std::shuffle(made.begin(), made.end(), std::mt19937(5));  // host directory order is not DOS order
    for (const std::string& n : made) write_file(s.dl + "/" + n, n);
    write_file(s.dl + "/README.TXT", "spared, and not counted");
    mkdirs(s.dl + "/A");  // nor is a subdirectory

    Result r = empty_visit(s);
    EXPECT_EQ(0, r.status);
    std::vector<std::string> want(names.begin() + 199, names.end());
    want.insert(want.end(), {"A", "FILES.BBS", "FILES.CBS", "README.TXT"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, list_dir(s.dl));

    r = empty_visit(s);  // the next visit takes the rest
    EXPECT_EQ(std::vector<std::string>({"A", "FILES.BBS", "FILES.CBS", "README.TXT"}), list_dir(s.dl));
}

TEST(DoorPurge, missing_download_directory_deletes_nothing_elsewhere) {
    Site s;
    write_file(s.dir / "KEEP.ZIP", "k");
    s.cfg("D" + s.dir / "missing");
    Result r = empty_visit(s);
    EXPECT_EQ(screen::start() + screen::line(screen::open_cbs), r.out);
    EXPECT_EQ("k", read_file(s.dir / "KEEP.ZIP"));
}

TEST(DoorPurge, every_listed_name_goes_even_when_deletions_renumber_aliases) {
    Site s;
    // Deleting FOO.ZIP would make foo.zip FOO.ZIP, and deleting the first
    // LONGFI~N.TEX would renumber the others, if names were looked up afresh.
    for (const char* f : {"FOO.ZIP", "foo.zip", "Long File Name.text", "Long File Nbme.text", "Long File Ncme.text"})
        write_file(s.dl + "/" + f, f);
    Result r = empty_visit(s);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
}
