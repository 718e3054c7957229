// The walk fed with entries a host directory never produces: volume labels,
// odd directory attributes and more subdirectories than the tables hold.
#include <gtest/gtest.h>

#include <map>

#include "dos/drive.h"
#include "harness.h"
#include "walk.h"

using namespace th;

namespace {

constexpr uint8_t kDir = dos::kAttrDir;
constexpr uint8_t kFile = dos::kAttrArchive;

// Directory listings by search pattern; a pattern it does not hold cannot be
// searched. Every search is recorded.
class FedEntries : public mapper::EntrySource {
public:
    std::map<std::string, std::vector<dos::DirEntry>> dirs;
    std::vector<std::string> searched;

    // Hands out the first entry itself by rewinding and calling findnext, so an empty listing and
    // an unknown pattern both give -1.
    int findfirst(const std::string& pattern, dos::ffblk* blk, int attrib) override {
        EXPECT_EQ(63, attrib);
        searched.push_back(pattern);
        auto it = dirs.find(pattern);
        // There is one cursor for the whole source: searching a subdirectory loses the place in
        // its parent. A walk must therefore read a listing to its end before it descends.
        cur_ = it == dirs.end() ? nullptr : &it->second;
        pos_ = 0;
        return findnext(blk);
    }
    int findnext(dos::ffblk* blk) override {
        if (!cur_ || pos_ == cur_->size()) return -1;
        blk->ff_name = (*cur_)[pos_].name;
        blk->ff_attrib = (*cur_)[pos_].attr;
        ++pos_;
        return 0;
    }

private:
    const std::vector<dos::DirEntry>* cur_ = nullptr;
    size_t pos_ = 0;
};

std::string walk(FedEntries& src) {
    TempDir t;
    auto map = dos::fopen(t / "CDROM.MAP", "wt");
    EXPECT_TRUE(map);
    mapper::mapdisc(*map, src, "D:\\");
    // Closed before the read below, so that buffered output has reached the file.
    EXPECT_TRUE(map->close());
    return read_file(t / "CDROM.MAP");
}

std::string dname(int i) { return dos::strf("D%03d", i); }

// n subdirectories D001.., each with one file named after it.
void add_subdirs(FedEntries& src, const std::string& parent, int n, std::vector<dos::DirEntry>& into) {
    // `into` is usually itself an element of src.dirs. Adding keys inside the loop is fine because
    // std::map insertions leave references to other elements valid.
    for (int i = 1; i <= n; ++i) {
        into.push_back({dname(i), kDir, 0});
        src.dirs[parent + dname(i) + "\\*.*"] = {{".", kDir, 0}, {"..", kDir, 0}, {"F" + dname(i), kFile, 1}};
    }
}

}  // namespace

TEST(MapperWalk, labels_and_directories_with_other_bits_are_name_lines) {
    FedEntries src;
    // Only an attribute of exactly 0x10 makes a directory here; one more bit, as in 0x11, and the
    // entry is written as a plain name.
    src.dirs["D:\\*.*"] = {
        {"MYDISC", dos::kAttrLabel, 0},
        {"RO", kDir | dos::kAttrReadOnly, 0},   // 0x11
        {"HID", kDir | dos::kAttrHidden, 0},    // 0x12
        {"ARC", kDir | dos::kAttrArchive, 0},  // 0x30
        {"SUB", kDir, 0},
        {"README.TXT", kFile | dos::kAttrReadOnly, 10},
    };
    src.dirs["D:\\SUB\\*.*"] = {{".", kDir, 0}, {"..", kDir, 0}, {"LBL", dos::kAttrLabel, 0}, {"RO2", 0x11, 0}};
    // These listings would put X into the map if the walk entered one of the three.
    for (const char* d : {"RO", "HID", "ARC"}) src.dirs[std::string("D:\\") + d + "\\*.*"] = {{"X", kFile, 1}};
    EXPECT_EQ(crlf_lines({"*D:\\", "MYDISC", "RO", "HID", "ARC", "README.TXT", "*D:\\SUB\\", "LBL", "RO2"}), walk(src));
    EXPECT_EQ((std::vector<std::string>{"D:\\*.*", "D:\\SUB\\*.*"}), src.searched);
}

TEST(MapperWalk, root_stops_at_the_200th_directory) {
    FedEntries src;
    auto& root = src.dirs["D:\\*.*"];
    root.push_back({".", kDir, 0});  // dot entries are not collected and do not count
    root.push_back({"..", kDir, 0});
    // 199 here and D200 below make 200. Were the two dot entries counted, the walk would stop at
    // D198.
    add_subdirs(src, "D:\\", 199, root);
    root.push_back({"BEFORE.TXT", kFile, 1});
    root.push_back({"D200", kDir, 0});
    src.dirs["D:\\D200\\*.*"] = {{"LAST.TXT", kFile, 1}};
    root.push_back({"AFTER.TXT", kFile, 1});
    root.push_back({"D201", kDir, 0});
    src.dirs["D:\\D201\\*.*"] = {{"NEVER.TXT", kFile, 1}};

    // BEFORE.TXT is read before the 200th directory and so is written; AFTER.TXT and D201 come
    // after it and are lost. D200 itself is still walked.
    std::vector<std::string> want{"*D:\\", "BEFORE.TXT"};
    for (int i = 1; i <= 199; ++i) {
        want.push_back("*D:\\" + dname(i) + "\\");
        want.push_back("F" + dname(i));
    }
    want.push_back("*D:\\D200\\");
    want.push_back("LAST.TXT");
    EXPECT_EQ(crlf_lines(want), walk(src));
}

TEST(MapperWalk, first_level_stops_at_the_200th_directory_and_refills_per_directory) {
    FedEntries src;
    src.dirs["D:\\*.*"] = {{"A", kDir, 0}, {"B", kDir, 0}};
    auto& a = src.dirs["D:\\A\\*.*"];
    a = {{".", kDir, 0}, {"..", kDir, 0}};
    add_subdirs(src, "D:\\A\\", 200, a);
    a.push_back({"AFTER.TXT", kFile, 1});
    a.push_back({"D201", kDir, 0});
    src.dirs["D:\\A\\D201\\*.*"] = {{"NEVER.TXT", kFile, 1}};
    // B's table starts empty: its one directory is walked, none of A's again.
    src.dirs["D:\\B\\*.*"] = {{".", kDir, 0}, {"..", kDir, 0}, {"ONE", kDir, 0}, {"B.TXT", kFile, 1}};
    src.dirs["D:\\B\\ONE\\*.*"] = {{".", kDir, 0}, {"..", kDir, 0}, {"O.TXT", kFile, 1}};

    std::vector<std::string> want{"*D:\\", "*D:\\A\\"};
    for (int i = 1; i <= 200; ++i) {
        want.push_back("*D:\\A\\" + dname(i) + "\\");
        want.push_back("F" + dname(i));
    }
    for (const char* l : {"*D:\\B\\", "B.TXT", "*D:\\B\\ONE\\", "O.TXT"}) want.push_back(l);
    EXPECT_EQ(crlf_lines(want), walk(src));
}

TEST(MapperWalk, second_level_has_no_cap_and_is_never_searched_deeper) {
    FedEntries src;
    src.dirs["D:\\*.*"] = {{"A", kDir, 0}};
    src.dirs["D:\\A\\*.*"] = {{".", kDir, 0}, {"..", kDir, 0}, {"B", kDir, 0}};
    auto& b = src.dirs["D:\\A\\B\\*.*"];
    b = {{".", kDir, 0}, {"..", kDir, 0}};
    std::vector<std::string> want{"*D:\\", "*D:\\A\\", "*D:\\A\\B\\"};
    for (int i = 1; i <= 250; ++i) {
        // Directories and files alternate, so a stop at the 200th directory would lose F200 to
        // F250. The directories leave no line, neither name nor header.
        b.push_back({dname(i), kDir, 0});
        b.push_back({"F" + dname(i), kFile, 1});
        want.push_back("F" + dname(i));
    }
    EXPECT_EQ(crlf_lines(want), walk(src));
    EXPECT_EQ((std::vector<std::string>{"D:\\*.*", "D:\\A\\*.*", "D:\\A\\B\\*.*"}), src.searched);
}

TEST(MapperWalk, directory_that_cannot_be_searched_gets_its_header_alone) {
    FedEntries src;
    // GONE has no listing, so its search fails, yet HERE is still walked after it. GONE2 repeats
    // this one level down.
    src.dirs["D:\\*.*"] = {{"GONE", kDir, 0}, {"X.TXT", kFile, 1}, {"HERE", kDir, 0}};
    src.dirs["D:\\HERE\\*.*"] = {{"GONE2", kDir, 0}, {"H.TXT", kFile, 1}};
    EXPECT_EQ(crlf_lines({"*D:\\", "X.TXT", "*D:\\GONE\\", "*D:\\HERE\\", "H.TXT", "*D:\\HERE\\GONE2\\"}), walk(src));
}
