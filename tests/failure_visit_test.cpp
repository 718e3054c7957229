// The system fails under a visit already under way: the download disk fills
// (a real tmpfs, so ENOSPC), the disc is cut short after it was opened, the
// map or the download directory goes between two requests. Each ends with
// its message and status 0, lists no partial file and keeps every copy made
// before it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "escape_tree.h"
#include "harness.h"
#include "image_iso.h"
#include "iso_writer.h"

using namespace th;

namespace {

// The download directory on a tmpfs of `kib` KiB, mounted in a mount
// namespace of this test process alone.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, size_t kib) : dir_(dir) {
        static const bool own_namespace =
            unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!own_namespace) throw std::runtime_error("cannot make a mount namespace");
        std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) throw std::runtime_error("mount tmpfs");
    }
    ~SmallDisk() { umount2(dir_.c_str(), MNT_DETACH); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    std::string dir_;
};

// A copy that began after `before` and stopped with `message`: any run of
// counts, each ten thousand past the last, then the wiping line.
void expect_stopped_copy(const std::string& out, const std::string& before, const std::string& message) {
    std::string start = before + screen::searching() + screen::moving();
    std::string end = screen::wipe() + screen::line(message);
    ASSERT_GE(out.size(), start.size() + end.size()) << out;
    EXPECT_EQ(start, out.substr(0, start.size()));
    EXPECT_EQ(end, out.substr(out.size() - end.size()));
    std::string counts = out.substr(start.size(), out.size() - start.size() - end.size());
    std::string want = "    0 bytes transferred\r";
    for (uint64_t k = 10000; want.size() < counts.size(); k += 10000) want += "    " + std::to_string(k) + " bytes transferred\r";
    EXPECT_EQ(want, counts);
}

// Standard input that the test feeds as the visit goes: each `step` runs
// once the screen holds `after` `times` times.
struct Step {
    std::string after;
    size_t times;
    std::function<void()> act;
    std::string then_type;
};

Result late_visit(Site& s, const std::string& first, std::vector<Step> steps) {
    TempDir fifo_dir;
    esc::LateInput in(fifo_dir.path());
    in.send(first);
    size_t next = 0;
    RunOptions o;
    o.in_child = in.in_child();
    o.timeout_s = 60;
    o.on_out = [&](pid_t, const std::string& out) {
        while (next < steps.size() && esc::count(out, steps[next].after) >= steps[next].times) {
            if (steps[next].act) steps[next].act();
            in.send(steps[next].then_type);
            ++next;
        }
    };
    Result r = s.door("", o);
    EXPECT_EQ(steps.size(), next) << "the visit ended before every step";
    return r;
}

const std::string next_prompt = screen::prompt(false);

}  // namespace

// ---- a full download disk ----

TEST(FailureDisk, full_disk_during_a_later_copy_keeps_the_earlier_ones) {
    // 16 pages: A.ZIP and B.ZIP take 3 each, BIG.ZIP would take 15.
    Disc s({{"GAMES/A.ZIP", 10000}, {"GAMES/B.ZIP", 12000}, {"GAMES/BIG.ZIP", 60000}}, 41);
    SmallDisk disk(s.dl, 64);
    Result r = s.door("a.zip\rb.zip\rbig.zip\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    expect_stopped_copy(r.out, s.hits({"A.ZIP", "B.ZIP"}), screen::write_output);
    EXPECT_EQ(std::vector<std::string>({"A.ZIP", "B.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_TRUE(s.bytes["A.ZIP"] == read_file(s.dl + "/A.ZIP"));
    EXPECT_TRUE(s.bytes["B.ZIP"] == read_file(s.dl + "/B.ZIP"));
    EXPECT_EQ(listing::bbs_header() + s.entries({"A.ZIP", "B.ZIP"}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs_header() + s.entries({"A.ZIP", "B.ZIP"}), read_file(s.dl + "/FILES.CBS"));
}

TEST(FailureDisk, copy_the_size_of_a_whole_disk_then_the_next_one_fails) {
    // FULL.ZIP fills every page exactly; the next copy finds no room at all.
    Disc s({{"GAMES/FULL.ZIP", 64 * 1024}, {"GAMES/A.ZIP", 5000}}, 41);
    SmallDisk disk(s.dl, 64);
    Result r = s.door("full.zip\ra.zip\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    expect_stopped_copy(r.out, s.hits({"FULL.ZIP"}), screen::write_output);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FULL.ZIP"}), list_dir(s.dl));
    EXPECT_TRUE(s.bytes["FULL.ZIP"] == read_file(s.dl + "/FULL.ZIP"));
    // No room is left for the listings either: what they hold is a start of
    // what they should, never a wrong byte.
    std::string want = listing::bbs_header() + s.entries({"FULL.ZIP"});
    EXPECT_EQ(want.substr(0, read_file(s.dl + "/FILES.BBS").size()), read_file(s.dl + "/FILES.BBS"));
}

TEST(FailureDisk, full_disk_while_the_listings_are_written) {
    // The copy fits exactly; the listings, written as the visit ends, do not.
    Disc s({{"GAMES/FULL.ZIP", 64 * 1024}}, 41);
    SmallDisk disk(s.dl, 64);
    Result r = s.door("full.zip\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(s.hits({"FULL.ZIP"}) + screen::end(), r.out);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FULL.ZIP"}), list_dir(s.dl));
    EXPECT_TRUE(s.bytes["FULL.ZIP"] == read_file(s.dl + "/FULL.ZIP"));
    std::string bbs = read_file(s.dl + "/FILES.BBS"), cbs = read_file(s.dl + "/FILES.CBS");
    EXPECT_EQ(listing::bbs({listing::entry("FULL.ZIP", 64 * 1024)}).substr(0, bbs.size()), bbs);
    EXPECT_EQ(listing::cbs({listing::entry("FULL.ZIP", 64 * 1024)}).substr(0, cbs.size()), cbs);
}

TEST(FailureDisk, file_size_limit_the_bbs_starts_doors_with) {
    // A BBS may start doors under "ulimit -f": the signal that limit sends
    // must not kill the door half-way through a copy.
    Disc s({{"GAMES/A.ZIP", 3000}, {"GAMES/BIG.ZIP", 50000}}, 41);
    RunOptions o;
    o.in_child = [] {
        struct rlimit rl = {20 * 1024, 20 * 1024};
        setrlimit(RLIMIT_FSIZE, &rl);
    };
    Result r = s.door("a.zip\rbig.zip\r\r", o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    expect_stopped_copy(r.out, s.hits({"A.ZIP"}), screen::write_output);
    EXPECT_EQ(std::vector<std::string>({"A.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_TRUE(s.bytes["A.ZIP"] == read_file(s.dl + "/A.ZIP"));
    EXPECT_EQ(listing::bbs_header() + s.entries({"A.ZIP"}), read_file(s.dl + "/FILES.BBS"));
}

// ---- the disc cut short after the door opened it ----

// Files that lie in holes, of a sparse image or sparse files of a host
// directory, keep the holes in their copies, as cp keeps them: five of
// 300 MB land whole in a download disk of 256 MiB. One holds 4 KiB of data
// in its middle, which its copy holds too.
TEST(FailureDisk, holes_of_the_source_stay_holes_in_the_copies) {
    const uint64_t kFile = 300'000'000, kDataAt = 100'000'000;
    const std::vector<std::string> names = {"A.BIN", "B.BIN", "C.BIN", "D.BIN", "E.BIN"};
    const std::string data = random_bytes(4096, 51);
    for (bool image : {true, false}) {
        SCOPED_TRACE(image ? "image" : "host directory");
        Site s;
        std::string visit, input;
        for (const std::string& n : names) {
            visit += screen::transfer(n, kFile) + screen::prompt(false);
            input += n + "\r";
        }
        // Where each file's bytes lie: in the image, or in its own file.
        std::vector<std::pair<std::string, uint64_t>> at;
        if (image) {
            isow::Writer w;
            std::vector<isow::Rec> recs;
            uint32_t extent = 64;
            for (const std::string& n : names) {
                recs.push_back({n + ";1", extent, uint32_t(kFile)});
                at.push_back({s.dir / "disc.iso", uint64_t(extent) * isow::kBlock});
                extent += uint32_t(kFile / isow::kBlock + 1);
            }
            uint32_t root = w.dir(recs);
            write_file(s.dir / "disc.iso", w.finish(root, w.dir_size));
            ASSERT_EQ(0, truncate((s.dir / "disc.iso").c_str(), off_t(uint64_t(extent) * isow::kBlock)));
            point_d(s, "../disc.iso");
        } else {
            for (const std::string& n : names) {
                write_file(s.disc + "/" + n, "");
                ASSERT_EQ(0, truncate((s.disc + "/" + n).c_str(), off_t(kFile)));
                at.push_back({s.disc + "/" + n, 0});
            }
        }
        int fd = open(at[0].first.c_str(), O_WRONLY);
        ASSERT_EQ(ssize_t(data.size()), pwrite(fd, data.data(), data.size(), off_t(at[0].second + kDataAt)));
        close(fd);
        std::string map = "*D:\\\n";
        for (const std::string& n : names) map += n + "\n";
        s.map(map);
        SmallDisk disk(s.dl, 256 * 1024);
        Result r = s.door(input + "\r");
        EXPECT_EQ(0, r.status);
        EXPECT_TRUE(screen::visit(screen::prompt(true) + visit) == r.out)
            << "screen differs; its end: " << testing::PrintToString(r.out.substr(r.out.size() - 300));
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string copy = s.dl + "/" + names[i];
            struct stat st;
            ASSERT_EQ(0, stat(copy.c_str(), &st)) << names[i];
            EXPECT_EQ(off_t(kFile), st.st_size) << names[i];
            EXPECT_LE(st.st_blocks * 512, 64 * 1024) << names[i] << " holds its zeros as blocks";
            int status = -1;
            sh("cmp -n " + std::to_string(kFile) + " -i " + std::to_string(at[i].second) + ":0 '" + at[i].first +
                   "' '" + copy + "'",
               &status);
            EXPECT_EQ(0, status) << names[i] << " differs from its source";
        }
    }
}

TEST(FailureDisc, image_cut_short_between_two_copies) {
    Site s;
    std::string a = random_bytes(30000, 51), b = random_bytes(400000, 52);
    mkdirs(s.dir / "src");
    write_file(s.dir / "src/a.zip", a);
    write_file(s.dir / "src/b.zip", b);
    ASSERT_TRUE(make_image("xorriso -as mkisofs -no-pad", s.dir / "src", s.dir / "disc.iso"));
    point_d(s, "../disc.iso");
    s.map("*D:\\\nA.ZIP\nB.ZIP\n");
    std::string img = read_file(s.dir / "disc.iso");
    size_t b_at = size_t(iso::le32(img, iso::record(img, "B.ZIP;1") + iso::kExtent)) * iso::kBlock;
    ASSERT_GT(img.size(), b_at + b.size() - 1);

    // The disc goes bad half-way through B.ZIP once A.ZIP is out.
    Result r = late_visit(s, "a.zip\r", {{next_prompt, 1, [&] { EXPECT_EQ(0, truncate((s.dir / "disc.iso").c_str(), off_t(b_at + 150000))); }, "b.zip\r"}});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    std::string before = screen::start() + screen::prompt(true) + screen::transfer("A.ZIP", a.size()) + next_prompt;
    expect_stopped_copy(r.out, before, screen::read_input);
    EXPECT_EQ(std::vector<std::string>({"A.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_TRUE(a == read_file(s.dl + "/A.ZIP"));
    EXPECT_EQ(listing::bbs_header() + listing::entry("A.ZIP", a.size()), read_file(s.dl + "/FILES.BBS"));
}

// ---- the map or the download directory goes during the visit ----

// The map with B.ZIP's line naming X.ZIP instead: the same size.
std::string renamed_b(Disc& s) {
    std::string m = read_file(s.dir / "CDROM.MAP");
    size_t at = m.find("B.ZIP");
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos) m[at] = 'X';
    return m;
}

TEST(FailureVisit, map_gone_or_changed_between_two_requests) {
    struct Case {
        const char* what;
        std::function<void(Disc&)> change;
        std::string then;  // the screen after the second searching text
    } cases[] = {
        {"removed", [](Disc& s) { unlink((s.dir / "CDROM.MAP").c_str()); }, screen::line(screen::open_map)},
        {"a directory now",
         [](Disc& s) {
             unlink((s.dir / "CDROM.MAP").c_str());
             mkdirs(s.dir / "CDROM.MAP");
         },
         screen::line(screen::open_map)},
        {"emptied", [](Disc& s) { write_file(s.dir / "CDROM.MAP", ""); }, ""},
        // A map the visit read before is read as it is now, however it
        // changed: the second request misses where the old map would hit.
        {"edited in place, to the same size", [](Disc& s) { write_file(s.dir / "CDROM.MAP", renamed_b(s)); }, ""},
        {"replaced by another file",
         [](Disc& s) {
             write_file(s.dir / "new.map", renamed_b(s));
             ASSERT_EQ(0, rename((s.dir / "new.map").c_str(), (s.dir / "CDROM.MAP").c_str()));
         },
         ""},
        {"a link now, to another map",
         [](Disc& s) {
             write_file(s.dir / "other.map", renamed_b(s));
             unlink((s.dir / "CDROM.MAP").c_str());
             symlink_to("other.map", s.dir / "CDROM.MAP");
         },
         ""},
        // Too big to hold: its index answers, and a rescan brings a new one.
        {"rescanned with its index, too big to hold",
         [](Disc& s) {
             unlink((s.disc + "/GAMES/B.ZIP").c_str());
             ASSERT_EQ(0, run("shelfscan", s.dir.path(), "").status);
         },
         ""},
    };
    for (const Case& c : cases) {
        Disc s({{"GAMES/A.ZIP", 25000}, {"GAMES/B.ZIP", 100}}, 41);
        if (std::string(c.what).starts_with("rescanned")) {
            mkdirs(s.disc + "/FILL");
            for (int i = 0; i < 12000; ++i) write_file(s.disc + "/FILL/F" + std::to_string(100000 + i) + ".ZIP", "");
            ASSERT_EQ(0, run("shelfscan", s.dir.path(), "").status);
            ASSERT_GT(read_file(s.dir / "CDROM.MAP").size(), 128u * 1024);
            ASSERT_TRUE(exists(s.dir / ".CDROM.MAP.index"));
        }
        Result r = late_visit(s, "a.zip\r", {{next_prompt, 1, [&] { c.change(s); }, "b.zip\r\r"}});
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ("", r.err) << c.what;
        std::string before = s.hits({"A.ZIP"});
        if (c.then.empty()) {  // an ordinary miss, and the visit goes on to its end
            EXPECT_EQ(before + screen::miss("B.ZIP") + next_prompt + screen::end(), r.out) << c.what;
            EXPECT_EQ(listing::bbs({s.entries({"A.ZIP"})}), read_file(s.dl + "/FILES.BBS")) << c.what;
        } else {
            EXPECT_EQ(before + screen::searching() + c.then, r.out) << c.what;
            EXPECT_EQ(listing::bbs_header() + s.entries({"A.ZIP"}), read_file(s.dl + "/FILES.BBS")) << c.what;
        }
        EXPECT_EQ(std::vector<std::string>({"A.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl)) << c.what;
        EXPECT_TRUE(s.bytes["A.ZIP"] == read_file(s.dl + "/A.ZIP")) << c.what;
    }
}

TEST(FailureVisit, download_directory_removed_during_a_visit) {
    Disc s({{"GAMES/A.ZIP", 25000}, {"GAMES/B.ZIP", 100}}, 41);
    esc::Tree before;
    Result r = late_visit(s, "a.zip\r", {{next_prompt, 1, [&] {
                                              std::string cmd = "rm -rf '" + s.dl + "'";
                                              ASSERT_EQ(0, std::system(cmd.c_str()));
                                              before = esc::snapshot(s.dir.path());
                                          },
                                          "b.zip\r\r"}});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(s.hits({"A.ZIP"}) + screen::searching() + screen::line(screen::open_output), r.out);
    // Nothing is made again in its place, and nothing else changes.
    EXPECT_FALSE(exists(s.dl));
    EXPECT_EQ(std::vector<std::string>{}, esc::changed(before, esc::snapshot(s.dir.path())));
}
