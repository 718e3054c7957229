// The download area never holds half a file: a copy grows under a hidden
// name and takes its own only when whole. A failed or interrupted copy takes
// nothing from an earlier good copy of the same name; what a killed door
// left goes with the next visit's purge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include "door.h"
#include "escape_tree.h"
#include "harness.h"
#include "image_iso.h"

using namespace th;

namespace {

const std::string part = door::kPartName;

std::string ends_with(const std::string& out, size_t n) { return out.substr(out.size() - std::min(n, out.size())); }

}  // namespace

TEST(DoorPartial, failed_copy_keeps_an_earlier_good_copy_of_the_same_name) {
    const std::string good = random_bytes(30000, 61);
    const std::string entry = listing::entry("FOO.ZIP", good.size());
    enum How { disc_cut_short, disk_full, signal };
    struct Case {
        const char* what;
        How how;
        std::string tail;  // the end of the screen
    } cases[] = {
        {"the disc goes bad", disc_cut_short, screen::line(screen::read_input)},
        {"the download disk fills", disk_full, screen::line(screen::write_output)},
        {"the caller hangs up", signal, ""},
    };
    for (const Case& c : cases) {
        Site s;
        RunOptions o;
        std::function<void()> between;
        if (c.how == disc_cut_short) {
            // FOO.ZIP on an image, which is cut short half-way through it.
            mkdirs(s.dir / "src");
            write_file(s.dir / "src/foo.zip", good);
            ASSERT_TRUE(make_image("xorriso -as mkisofs -no-pad", s.dir / "src", s.dir / "disc.iso"));
            point_d(s, "../disc.iso");
            std::string img = read_file(s.dir / "disc.iso");
            size_t at = size_t(iso::le32(img, iso::record(img, "FOO.ZIP;1") + iso::kExtent)) * iso::kBlock;
            between = [&s, at] { ASSERT_EQ(0, truncate((s.dir / "disc.iso").c_str(), off_t(at + 15000))); };
        } else {
            write_file(s.disc + "/FOO.ZIP", good);
            // The second time FOO.ZIP is larger: past the size limit, or long
            // enough that the hang-up comes before its end.
            between = [&s, how = c.how] {
                int fd = open((s.disc + "/FOO.ZIP").c_str(), O_WRONLY | O_TRUNC);
                ASSERT_EQ(0, ftruncate(fd, how == disk_full ? 60000 : 64 << 20));
                close(fd);
            };
            if (c.how == disk_full) {
                o.in_child = [] {
                    struct rlimit rl = {40000, 40000};
                    setrlimit(RLIMIT_FSIZE, &rl);
                };
            } else {
                o.out_pipe_size = 4096;
                o.keep_input_open = true;
                auto sent = std::make_shared<bool>(false);
                o.on_out = [sent](pid_t pid, const std::string& out) {
                    if (!*sent && esc::count(out, "Moving file") == 2) *sent = true, kill(pid, SIGTERM);
                };
            }
        }
        s.map("*D:\\\nFOO.ZIP\n");
        Result r = two_requests(s, "foo.zip\r", between, "foo.zip\r", o);
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ("", r.err) << c.what;
        std::string first = screen::start() + screen::prompt(true) + screen::transfer("FOO.ZIP", good.size()) +
                            screen::prompt(false) + screen::searching() + "Moving file";
        EXPECT_EQ(first, r.out.substr(0, first.size())) << c.what;
        if (!c.tail.empty()) {
            EXPECT_EQ(screen::wipe() + c.tail, ends_with(r.out, screen::wipe().size() + c.tail.size())) << c.what;
        }
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl)) << c.what;
        EXPECT_TRUE(good == read_file(s.dl + "/FOO.ZIP")) << c.what;
        std::string bbs = read_file(s.dl + "/FILES.BBS");
        EXPECT_EQ(c.how == signal ? listing::bbs({entry}) : listing::bbs_header() + entry, bbs) << c.what;
    }
}

TEST(DoorPartial, watched_download_directory_never_shows_a_partial_file) {
    Site s;
    std::map<std::string, std::string> bytes = {
        {"A.ZIP", random_bytes(25000, 71)}, {"BIG.DAT", random_bytes(6 << 20, 72)}, {"C.TXT", ""}};
    for (const auto& [n, b] : bytes) write_file(s.disc + "/" + n, b);
    s.map("*D:\\\nA.ZIP\nBIG.DAT\nC.TXT\n");
    write_file(s.dl + "/OLD.ZIP", "old");
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, s.dl.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                                      IN_DELETE | IN_ATTRIB),
              0);
    // A BBS listing the area while the copies run: each real name it sees is whole.
    std::vector<std::string> seen_partial;
    RunOptions o;
    o.on_out = [&](pid_t, const std::string&) {
        for (const std::string& n : list_dir(s.dl)) {
            auto it = bytes.find(n);
            if (it != bytes.end() && read_file(s.dl + "/" + n) != it->second) seen_partial.push_back(n);
        }
    };
    Result r = s.door("a.zip\rbig.dat\ra.zip\rc.txt\r\r", o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(std::vector<std::string>{}, seen_partial);
    // The kernel's own account: a real name only ever appears whole, by a
    // rename or as a link to a file with no name (or goes, in the purge), and
    // is never written; only the hidden or unnamed file is.
    std::vector<std::string> wrong;
    int moved_in = 0;
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            std::string name = e->len ? e->name : "";
            if (name == part || name == "FILES.BBS" || name == "FILES.CBS") continue;
            // A copy with no name yet, which the kernel reports as "#inode".
            if (name[0] == '#' && !(e->mask & (IN_CREATE | IN_MOVED_TO))) continue;
            if (e->mask & (IN_MOVED_TO | IN_CREATE)) {
                ++moved_in;
                continue;
            }
            if (name == "OLD.ZIP" && (e->mask & IN_DELETE)) continue;
            wrong.push_back(name + " " + std::to_string(e->mask));
        }
    }
    close(in);
    EXPECT_EQ(std::vector<std::string>{}, wrong);
    EXPECT_EQ(4, moved_in);
    EXPECT_EQ(std::vector<std::string>({"A.ZIP", "BIG.DAT", "C.TXT", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    for (const auto& [n, b] : bytes) EXPECT_TRUE(b == read_file(s.dl + "/" + n)) << n;
}

TEST(DoorPartial, next_visit_purges_what_a_killed_door_left) {
    Site s;
    int fd = open((s.disc + "/BIG.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(0, ftruncate(fd, 64 << 20));
    close(fd);
    s.map("*D:\\\nBIG.DAT\n");
    write_file(s.dl + "/.keep", "the sysop's");
    RunOptions o;
    o.out_pipe_size = 4096;
    o.keep_input_open = true;
    auto sent = std::make_shared<bool>(false);
    o.on_out = [sent](pid_t pid, const std::string& out) {
        if (!*sent && out.find("10000 bytes") != std::string::npos) *sent = true, kill(pid, SIGKILL);
    };
    Result r = s.door("big.dat\r", o);
    ASSERT_EQ(128 + SIGKILL, r.status);
    // The copy had no name yet: the killed door left nothing of it.
    EXPECT_EQ(std::vector<std::string>({".keep", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    // Where the file system cannot make a file without a name (vfat), a copy
    // grows under the hidden name, or a numbered one when that is taken, and
    // each killed door leaves one. The next purge takes the door's own only.
    enum Kind { file, others_file, link, directory };
    struct Left {
        std::string name;
        Kind kind;
        bool goes;
    } left[] = {
        {part, file, true},           {part + ".1", file, true},       {part + ".99", file, true},
        {part + ".100", file, false}, {part + ".01", file, false},     {".shelfpull.partial", file, false},
        {part + ".2", link, false},   {part + ".3", directory, false}, {part + ".4", others_file, false},
    };
    std::vector<std::string> stay = {".keep", "FILES.BBS", "FILES.CBS"};
    for (const Left& l : left) {
        const std::string p = s.dl + "/" + l.name;
        if (l.kind == others_file && geteuid() != 0) continue;  // only root gives a file away
        if (l.kind == directory) mkdirs(p);
        if (l.kind == link) symlink_to(".keep", p);
        if (l.kind == file || l.kind == others_file) write_file(p, "half");
        if (l.kind == others_file) {
            ASSERT_EQ(0, chown(p.c_str(), 65534, 65534));
        }
        if (!l.goes) stay.push_back(l.name);
    }
    std::sort(stay.begin(), stay.end());

    r = s.door("\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), r.out);
    EXPECT_EQ(stay, list_dir(s.dl));
    EXPECT_EQ("the sysop's", read_file(s.dl + "/.keep"));
}

// Whatever sits at the hidden name, put there before the visit or planted
// after its purge, is never opened or written through: the copy is made
// beside it and the visit goes on as if it were not there.
TEST(DoorPartial, what_sits_at_the_hidden_name_decides_nothing) {
    const std::string bytes = random_bytes(30000, 81);
    enum Thing { fifo, directory, link_to_read_only, dangling_link, link_to_writable };
    struct Case {
        const char* what;
        Thing thing;
        bool after_purge;
    } cases[] = {
        {"a FIFO", fifo, false},
        {"a directory", directory, false},
        {"a link to a read-only file", link_to_read_only, false},
        {"a dangling link", dangling_link, false},
        {"a link planted after the purge", link_to_writable, true},
        {"a FIFO planted after the purge", fifo, true},
    };
    for (const Case& c : cases) {
        Site s;
        write_file(s.disc + "/FOO.ZIP", bytes);
        s.map("*D:\\\nFOO.ZIP\n");
        const std::string at = s.dl + "/" + part, target = s.dir / "victim";
        write_file(target, "the victim's");
        auto plant = [&] {
            switch (c.thing) {
            case fifo: ASSERT_EQ(0, mkfifo(at.c_str(), 0644)); break;
            case directory: mkdirs(at); break;
            case link_to_read_only: chmod(target.c_str(), 0444); symlink_to(target, at); break;
            case dangling_link: symlink_to(s.dir / "nowhere", at); break;
            case link_to_writable: symlink_to(target, at); break;
            }
        };
        Result r;
        if (c.after_purge) {
            r = two_requests(s, "nosuch.zip\r", plant, "foo.zip\r\r");
        } else {
            plant();
            r = s.door("foo.zip\r\r");
        }
        EXPECT_EQ(0, r.status) << c.what;
        std::string middle = screen::prompt(true) + (c.after_purge ? screen::miss("NOSUCH.ZIP") + screen::prompt(false) : "") +
                             screen::transfer("FOO.ZIP", bytes.size()) + screen::prompt(false);
        EXPECT_EQ(screen::start() + middle + screen::end(), r.out) << c.what;
        EXPECT_TRUE(bytes == read_file(s.dl + "/FOO.ZIP")) << c.what;
        struct stat st;
        ASSERT_EQ(0, lstat((s.dl + "/FOO.ZIP").c_str(), &st)) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ("the victim's", read_file(target)) << c.what;
        EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", bytes.size())}), read_file(s.dl + "/FILES.BBS")) << c.what;
    }
}

// A visit works in the directory it locked. The operator moves the download
// directory away mid-copy and makes a new one; a second visit then runs in
// the new one beside the first, and neither takes the other's files.
TEST(DoorPartial, a_download_directory_replaced_mid_visit_keeps_the_visits_apart) {
    Site s;
    const std::string big = random_bytes(24 << 20, 91), small = random_bytes(512, 92);
    write_file(s.disc + "/BIG.DAT", big);
    write_file(s.disc + "/SMALL.TXT", small);
    s.map("*D:\\\nBIG.DAT\nSMALL.TXT\n");
    const std::string old_dl = s.dir / "dl.old";
    Result second;
    bool moved = false;
    RunOptions o;
    o.out_pipe_size = 4096;
    o.on_out = [&](pid_t, const std::string& out) {
        // The first visit waits on its full screen while this runs.
        if (moved || out.find("10000 bytes transferred") == std::string::npos) return;
        moved = true;
        ASSERT_EQ(0, rename(s.dl.c_str(), old_dl.c_str()));
        mkdirs(s.dl);
        second = s.door("small.txt\r\r");
    };
    Result first = s.door("big.dat\r\r", o);
    ASSERT_TRUE(moved);
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("BIG.DAT", big.size()) + screen::prompt(false) +
                  screen::end(),
              first.out);
    EXPECT_EQ(0, second.status);
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::transfer("SMALL.TXT", small.size()) +
                  screen::prompt(false) + screen::end(),
              second.out);
    EXPECT_EQ(std::vector<std::string>({"BIG.DAT", "FILES.BBS", "FILES.CBS"}), list_dir(old_dl));
    EXPECT_TRUE(big == read_file(old_dl + "/BIG.DAT"));
    EXPECT_EQ(listing::bbs({listing::entry("BIG.DAT", big.size())}), read_file(old_dl + "/FILES.BBS"));
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "SMALL.TXT"}), list_dir(s.dl));
    EXPECT_TRUE(small == read_file(s.dl + "/SMALL.TXT"));
    EXPECT_EQ(listing::bbs({listing::entry("SMALL.TXT", small.size())}), read_file(s.dl + "/FILES.BBS"));
}
