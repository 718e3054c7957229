// A rescan as a sysop runs it while callers are on: a door reading CDROM.MAP
// meanwhile sees the old map or the new one, never a part; a rescan that
// cannot write its map (a file size limit, a full disk, a signal) leaves the
// old one byte for byte and no file of its own behind.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "harness.h"
#include "host/hostcalls.h"
#include "image_iso.h"
#include "walk.h"

using namespace th;

namespace {

const std::string banner = " \r\n- Mapping the CDROM disk -\r\n";

// A disc of `dirs` directories of `files` files each, under a name of its own.
std::string lay_out(const std::string& root, const std::string& tag, int dirs, int files) {
    std::string map = "*D:\\\r\n";
    for (int d = 0; d < dirs; ++d) {
        std::string dn = tag + std::to_string(100 + d);
        mkdirs(root + "/" + dn);
        map += "*D:\\" + dn + "\\\r\n";
        for (int f = 0; f < files; ++f) {
            std::string fn = "F" + std::to_string(1000 + f) + ".ZIP";
            write_file(root + "/" + dn + "/" + fn, "");
            map += fn + "\r\n";
        }
    }
    return map;
}

// The names in the door directory that are neither the map nor the site's own.
std::vector<std::string> leftovers(Site& s) {
    std::vector<std::string> left;
    for (const std::string& n : list_dir(s.dir.path()))
        if (n != "CDROM.MAP" && n != ".CDROM.MAP.index" && n != "cdrom.cfg" && n != "disc" && n != "dl" &&
            n != "dosdevices" && n != "one" && n != "two")
            left.push_back(n);
    return left;
}

}  // namespace

TEST(MapperRescan, reader_sees_the_whole_old_map_or_the_whole_new_one) {
    Site s;
    // Two discs; each rescan maps the other one.
    std::string maps[2] = {lay_out(s.dir / "one", "A", 40, 100), lay_out(s.dir / "two", "B", 30, 120)};
    auto insert = [&](int i) {
        unlink((s.dir / "dosdevices/d:").c_str());
        symlink_to(i == 0 ? "../one" : "../two", s.dir / "dosdevices/d:");
    };
    insert(0);
    ASSERT_EQ(0, run("shelfscan", s.dir.path(), "").status);
    ASSERT_EQ(maps[0], read_file(s.dir / "CDROM.MAP"));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::string bad;
    std::thread reader([&] {
        while (!done) {
            std::string m = read_file(s.dir / "CDROM.MAP");
            ++reads;
            if (m != maps[0] && m != maps[1] && torn++ == 0) bad = m;
        }
    });
    for (int i = 1; i <= 8; ++i) {
        insert(i % 2);
        Result r = run("shelfscan", s.dir.path(), "");
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(banner, r.out);
        EXPECT_EQ("", r.err);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(0, torn) << "a read of " << bad.size() << " bytes was neither map";
    EXPECT_EQ(maps[0], read_file(s.dir / "CDROM.MAP"));
    EXPECT_EQ(std::vector<std::string>{}, leftovers(s));
}

TEST(MapperRescan, file_size_limit_keeps_the_old_map) {
    // The limit falls mid-line, as it did at 65,536 bytes; and at 0.
    for (rlim_t limit : {rlim_t(0), rlim_t(1000), rlim_t(65536)}) {
        Site s;
        std::string new_map = lay_out(s.disc, "N", 30, 200);
        ASSERT_GT(new_map.size(), 65536u);
        const std::string old_map = "*D:\\\r\nOLD.ZIP\r\n";
        write_file(s.dir / "CDROM.MAP", old_map);
        RunOptions o;
        o.in_child = [limit] {
            struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        };
        Result r = run("shelfscan", s.dir.path(), "", o);
        EXPECT_EQ(0, r.status) << limit;
        EXPECT_EQ(banner + screen::line(screen::write_map), r.out) << limit;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(old_map, read_file(s.dir / "CDROM.MAP")) << limit;
        EXPECT_EQ(std::vector<std::string>{}, leftovers(s)) << limit;
    }
}

TEST(MapperRescan, full_disk_keeps_the_old_map) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    // The door directory on a tmpfs of 64 KiB of this test process alone;
    // the disc lies elsewhere and maps to more than 80 KiB.
    ASSERT_EQ(0, unshare(CLONE_NEWNS));
    ASSERT_EQ(0, mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
    TempDir top;
    std::string disc = top / "disc";
    std::string new_map = lay_out(disc, "N", 40, 200);
    ASSERT_GT(new_map.size(), 80000u);
    const std::string old_map = lay_out(top / "old", "O", 5, 100);
    struct Case {
        const char* what;
        size_t filler;  // bytes taken before the rescan
    } cases[] = {{"room for a part of the map", 0}, {"no room at all", 60 * 1024}};
    for (const Case& c : cases) {
        Site s;
        ASSERT_EQ(0, mount("tmpfs", s.dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755"));
        mkdirs(s.dir / "dosdevices");
        symlink_to(disc, s.dir / "dosdevices/d:");
        s.cfg("D" + s.dl);
        write_file(s.dir / "CDROM.MAP", old_map);
        if (c.filler) {
            FILE* f = fopen((s.dir / "FILLER").c_str(), "w");
            std::string block(1024, 'x');
            for (size_t n = 0; n < c.filler / 1024 && fwrite(block.data(), 1, block.size(), f) == block.size(); ++n) {
            }
            fclose(f);
        }
        Result r = run("shelfscan", s.dir.path(), "");
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ(banner + screen::line(screen::write_map), r.out) << c.what;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(old_map, read_file(s.dir / "CDROM.MAP")) << c.what;
        std::vector<std::string> left = leftovers(s);
        std::erase(left, "FILLER");
        EXPECT_EQ(std::vector<std::string>{}, left) << c.what;
        umount2(s.dir.path().c_str(), MNT_DETACH);
    }
}

namespace {

// The host's entries, with a signal to this process after `after` of them:
// the rescan is then half-way through its map.
class SignalMidWalk : public mapper::EntrySource {
public:
    SignalMidWalk(int sig, int after) : sig_(sig), left_(after) {}
    int findfirst(const std::string& p, dos::ffblk* b, int a) override {
        return tick(mapper::host_entries().findfirst(p, b, a));
    }
    int findnext(dos::ffblk* b) override { return tick(mapper::host_entries().findnext(b)); }

private:
    int tick(int r) {
        if (--left_ == 0) kill(getpid(), sig_);
        return r;
    }
    int sig_, left_;
};

}  // namespace

TEST(MapperRescan, signal_mid_walk_keeps_the_old_map) {
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
        Site s;
        lay_out(s.disc, "N", 20, 200);
        const std::string old_map = "*D:\\\r\nOLD.ZIP\r\n";
        write_file(s.dir / "CDROM.MAP", old_map);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(s.dir.path().c_str()) != 0) _exit(126);
            int null = open("/dev/null", O_RDWR);
            dos::con::use_fds(null, null);
            dos::startup();
            SignalMidWalk src(sig, 1000);
            mapper::walkdisc(src);
            dos::end_program(99);  // the walk went on to its end
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st)) << sig;
        EXPECT_EQ(0, WEXITSTATUS(st)) << sig;
        EXPECT_EQ(old_map, read_file(s.dir / "CDROM.MAP")) << sig;
        EXPECT_EQ(std::vector<std::string>{}, leftovers(s)) << sig;
    }
}

// A disc that cannot be read is no empty disc: the old map stays and the
// sysop is told which entry of dosdevices/ and why. A root that reads and
// holds nothing is an empty disc.
TEST(MapperRescan, unreadable_drive_keeps_the_old_map) {
    const uid_t nobody = 65534;
    enum Setup { no_entry, broken_link, zero_image, short_image, locked_dir, locked_image, empty_dir, empty_image };
    const std::string no_volume = ": it holds no readable ISO 9660 volume or directory";
    struct Case {
        const char* what;
        Setup setup;
        bool as_nobody;    // root reads a directory whatever its bits say
        std::string want;  // the map afterwards; empty: the old one, with the error
        std::string why;   // the line after the error
    } cases[] = {
        {"no drive entry", no_entry, false, "", "D: has no entry in dosdevices/"},
        {"a drive entry to nothing", broken_link, false, "", "D: is dosdevices/d: -> ../gone: No such file or directory"},
        {"an image of zeros", zero_image, false, "", "D: is dosdevices/d: -> ../disc.iso" + no_volume},
        {"an image cut before its volume descriptor", short_image, false, "",
         "D: is dosdevices/d: -> ../disc.iso" + no_volume},
        {"a directory without read permission", locked_dir, true, "", "D: is dosdevices/d: -> ../disc: Permission denied"},
        {"an image of mode 0600, as another user", locked_image, true, "",
         "D: is dosdevices/d: -> ../disc.iso: Permission denied"},
        {"an empty directory", empty_dir, false, "*D:\\\r\n", ""},
        {"an empty directory, as another user", empty_dir, true, "*D:\\\r\n", ""},
        {"an empty image", empty_image, false, "*D:\\\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_nobody && geteuid() != 0) continue;
        Site s;
        const std::string old_map = lay_out(s.dir / "old", "O", 3, 5);
        write_file(s.dir / "CDROM.MAP", old_map);
        std::string d = s.dir / "dosdevices/d:";
        switch (c.setup) {
        case no_entry: unlink(d.c_str()); break;
        case broken_link: point_d(s, "../gone"); break;
        case zero_image:
            write_file(s.dir / "disc.iso", std::string(64 * 1024, '\0'));
            point_d(s, "../disc.iso");
            break;
        case short_image: {
            TempDir tree;
            write_file(tree / "FOO.ZIP", "foo");
            ASSERT_TRUE(make_image("xorriso -as mkisofs", tree.path(), s.dir / "disc.iso"));
            ASSERT_EQ(0, truncate((s.dir / "disc.iso").c_str(), 16 * 2048));
            point_d(s, "../disc.iso");
            break;
        }
        case locked_dir:
            write_file(s.disc + "/FOO.ZIP", "foo");
            ASSERT_EQ(0, chmod(s.disc.c_str(), 0700));
            break;
        case locked_image: {
            TempDir tree;
            write_file(tree / "FOO.ZIP", "foo");
            ASSERT_TRUE(make_image("xorriso -as mkisofs", tree.path(), s.dir / "disc.iso"));
            ASSERT_EQ(0, chmod((s.dir / "disc.iso").c_str(), 0600));
            point_d(s, "../disc.iso");
            break;
        }
        case empty_dir: break;
        case empty_image: {
            TempDir tree;  // xorriso writes no image of an empty tree
            ASSERT_TRUE(make_image("genisoimage", tree.path(), s.dir / "disc.iso"));
            point_d(s, "../disc.iso");
            break;
        }
        }
        RunOptions o;
        if (c.as_nobody) {
            // The door directory is the user's own, the disc is not.
            ASSERT_EQ(0, chown(s.dir.path().c_str(), nobody, nobody));
            o.in_child = [] {
                if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                    _exit(124);
            };
        }
        Result r = run("shelfscan", s.dir.path(), "", o);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.err);
        if (c.want.empty()) {
            EXPECT_EQ(banner + screen::line(screen::read_disc) + c.why + "\r\n", r.out);
            EXPECT_EQ(old_map, read_file(s.dir / "CDROM.MAP"));
        } else {
            EXPECT_EQ(banner, r.out);
            EXPECT_EQ(c.want, read_file(s.dir / "CDROM.MAP"));
        }
        std::vector<std::string> left = leftovers(s);
        std::erase(left, "old");
        std::erase(left, "disc.iso");
        EXPECT_EQ(std::vector<std::string>{}, left);
    }
}

namespace {

// Whether a descriptor is the new map: a file with no name yet (the kernel
// shows "#inode") or a name of the map's in the door directory.
bool is_new_map(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    std::string where = n > 0 ? std::string(target, size_t(n)) : "";
    return where.find("/#") != std::string::npos || where.find("CDROM.MAP") != std::string::npos;
}

}  // namespace

// The same ends without root or a small file system: the host calls fail as
// a full disk and a refused rename make them fail.
TEST(MapperRescan, new_map_that_cannot_be_written_out_or_take_its_name_keeps_the_old_map) {
    struct Case {
        const char* what;
        std::function<void()> rig;
    } cases[] = {
        {"disk full",
         [] {
             dos::host.write = [](int fd, const void* p, size_t n) -> ssize_t {
                 if (!is_new_map(fd)) return ::write(fd, p, n);
                 errno = ENOSPC;
                 return -1;
             };
         }},
        {"full when closed",
         [] {
             dos::host.close = [](int fd) -> int {
                 bool map = is_new_map(fd);
                 int r = ::close(fd);
                 if (!map) return r;
                 errno = ENOSPC;
                 return -1;
             };
         }},
        {"rename refused",
         [] {
             dos::host.renameat = [](int, const char*, int, const char*) -> int {
                 errno = EIO;
                 return -1;
             };
         }},
    };
    for (const Case& c : cases) {
        Site s;
        lay_out(s.disc, "N", 20, 200);
        const std::string old_map = "*D:\\\r\nOLD.ZIP\r\n";
        write_file(s.dir / "CDROM.MAP", old_map);
        const std::string screen = s.dir / ".screen";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(s.dir.path().c_str()) != 0) _exit(126);
            int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_RDWR);
            dos::con::use_fds(null, out);
            dos::startup();
            c.rig();
            mapper::walkdisc(mapper::host_entries());
            dos::end_program(99);  // the map was written
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st)) << c.what;
        EXPECT_EQ(0, WEXITSTATUS(st)) << c.what;
        EXPECT_EQ(banner + screen::line(screen::write_map), read_file(screen)) << c.what;
        EXPECT_EQ(old_map, read_file(s.dir / "CDROM.MAP")) << c.what;
        std::vector<std::string> left = leftovers(s);
        std::erase(left, ".screen");
        EXPECT_EQ(std::vector<std::string>{}, left) << c.what;
    }
}

// Whatever sits at the new map's hidden name is never opened or written
// through: the rescan writes its map beside it.
TEST(MapperRescan, what_sits_at_the_hidden_name_decides_nothing) {
    enum Thing { fifo, directory, dangling_link, link_to_writable };
    for (Thing thing : {fifo, directory, dangling_link, link_to_writable}) {
        Site s;
        const std::string new_map = lay_out(s.disc, "N", 3, 5);
        write_file(s.dir / "CDROM.MAP", "*D:\\\r\nOLD.ZIP\r\n");
        const std::string at = s.dir / ".CDROM.MAP.part", target = s.dir / "victim";
        write_file(target, "the victim's");
        switch (thing) {
        case fifo: ASSERT_EQ(0, mkfifo(at.c_str(), 0644)); break;
        case directory: mkdirs(at); break;
        case dangling_link: symlink_to(s.dir / "nowhere", at); break;
        case link_to_writable: symlink_to(target, at); break;
        }
        Result r = run("shelfscan", s.dir.path(), "");
        EXPECT_EQ(0, r.status) << thing;
        EXPECT_EQ(banner, r.out) << thing;
        EXPECT_EQ(new_map, read_file(s.dir / "CDROM.MAP")) << thing;
        struct stat st;
        ASSERT_EQ(0, lstat((s.dir / "CDROM.MAP").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << thing;
        EXPECT_EQ("the victim's", read_file(target)) << thing;
    }
}
