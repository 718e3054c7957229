// Where a visit could lose data, report a failure as success or let input
// reach a path: each case names the fault it pins.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>

#include "formats/config.h"
#include "door.h"
#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "harness.h"
#include "image_iso.h"
#include "host/hostcalls.h"
#include "log_catcher.h"

using namespace th;

namespace {

std::string one_hit() { return screen::visit(screen::prompt(true) + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)); }
const std::string foo_entry = "        FOO.ZIP   25000 - Transferred CDROM file ready for download\r\n";

// The start of a transfer that fails after the count 0, and its message.
std::string failed_copy(const std::string& message) {
    return screen::start() + screen::prompt(true) + screen::searching() + screen::failed_copy(0, message);
}

}  // namespace

// (1, 2) cdrom.cfg as editors and long paths leave it.
TEST(DoorFaults, cfg_line_end_is_not_part_of_datapath) {
    for (const char* end : {"", "\n", "\r\n"}) {
        Disc s;
        s.cfg("D" + s.dl + end);
        Result r = s.door("foo.zip\r\r");
        EXPECT_EQ(one_hit(), r.out) << testing::PrintToString(end);
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl));
    }
}

TEST(DoorFaults, long_download_paths_work) {
    for (size_t len : {99u, 100u, 220u, 600u}) {
        Disc s;
        // A path of exactly `len` characters, built from directories of 50.
        std::string dl = s.dl;
        while (dl.size() + 51 < len) dl += "/" + std::string(50, 'd');
        dl += "/" + std::string(len - dl.size() - 1, 'e');
        ASSERT_EQ(len, dl.size());
        mkdirs(dl);
        s.cfg("D" + dl + "\r\n");
        Result r = s.door("foo.zip\r\r");
        EXPECT_EQ(one_hit(), r.out) << len;
        EXPECT_EQ(s.foo, read_file(dl + "/FOO.ZIP")) << len;
        EXPECT_EQ(listing::cbs({foo_entry}), read_file(dl + "/FILES.CBS")) << len;
    }
}

TEST(DoorFaults, download_path_forms) {
    // A trailing or doubled separator, backslashes, or a path relative to the
    // door's directory all name the same download directory.
    for (const std::string form : {"/dl\\", "/dl/", "//dl", "\\dl", "REL"}) {
        Disc s;
        std::string line = form == "REL" ? "Ddl" : "D" + s.dir.path() + form;
        s.cfg(line);
        Result r = s.door("foo.zip\r\r");
        EXPECT_EQ(one_hit(), r.out) << line;
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP")) << line;
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS")) << line;
    }
}

// A configuration without a download path would make datapath "\", the
// root. Run inside a throwaway root so that a fault cannot purge a real one.
TEST(DoorFaults, cfg_without_download_path_is_refused_before_the_purge) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for chroot";
    for (const std::string cfg : {"", "D", "d", "D\r\n", "\r\n", "\n"}) {
        TempDir root;
        std::string copy = "(ldd '" + bin("shelfpull") + "' | grep -o '/[^ ]*'; echo '" + bin("shelfpull") +
                           "') | xargs -I{} cp -L --parents {} '" + root.path() + "/'";
        ASSERT_EQ(0, std::system(copy.c_str()));
        mkdirs(root / "site/dl");
        write_file(root / "ROOT.ZIP", "root");
        write_file(root / "site/SITE.ZIP", "site");
        write_file(root / "site/cdrom.cfg", cfg);
        write_file(root / "site/CDROM.MAP", "*D:\\\r\nROOT.ZIP\r\n");
        RunOptions o;
        std::string r_path = root.path();
        o.in_child = [r_path] {
            if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            if (chroot(r_path.c_str()) != 0 || chdir("/site") != 0) _exit(125);
        };
        Result r = run("shelfpull", root / "site", "root.zip\r\n", o);
        EXPECT_EQ(0, r.status) << testing::PrintToString(cfg);
        EXPECT_EQ(screen::line(screen::no_download_dir), r.out) << testing::PrintToString(cfg);
        EXPECT_EQ("root", read_file(root / "ROOT.ZIP"));
        EXPECT_EQ("site", read_file(root / "site/SITE.ZIP"));
        EXPECT_FALSE(exists(root / "FILES.BBS"));
        EXPECT_FALSE(exists(root / "site/FILES.BBS"));
    }
}

// (4, 5) Only name lines under a header are names; the last line counts.
TEST(DoorFaults, map_lookup_cases) {
    struct Case {
        const char* what;
        std::string map, answer;
        bool hit;
    };
    const Case cases[] = {
        {"last line without line end", "*D:\\GAMES\\\nFOO.ZIP", "foo.zip", true},
        {"header line asked for", "*D:\\GAMES\\\nFOO.ZIP\n", "*d:\\games\\", false},
        {"name before any header", "FOO.ZIP\n*D:\\GAMES\\\n", "foo.zip", false},
        {"path-like name line", "*D:\\\nGAMES\\FOO.ZIP\n", "games\\foo.zip", false},
        {"name under a header that is no directory", "*GAMES\n FOO.ZIP\nFOO.ZIP\n", "foo.zip", false},
        {"first hit wins after a bad header", "*junk\nFOO.ZIP\n*D:\\GAMES\\\nFOO.ZIP\n", "foo.zip", true},
        {"empty map", "", "foo.zip", false},
        {"trailing blank in the map", "*D:\\GAMES\\\nFOO.ZIP \n", "foo.zip", false},
    };
    for (const Case& c : cases) {
        Disc s;
        write_file(s.disc + "/FOO.ZIP", "root copy");  // what a wrong directory would reach
        s.map(c.map);
        Result r = s.door(c.answer + "\r");
        std::string want = c.hit ? one_hit()
                                 : screen::visit(screen::prompt(true) + screen::miss(upcased(c.answer)) + screen::prompt(false));
        EXPECT_EQ(want, r.out) << c.what;
        EXPECT_EQ(c.hit ? s.foo : "", read_file(s.dl + "/FOO.ZIP")) << c.what;
    }
}

// The destination is opened only once the source has opened.
TEST(DoorFaults, source_that_cannot_open_leaves_no_empty_file) {
    struct Case {
        const char* what;
        std::function<void(Disc&)> make;
    };
    const Case cases[] = {
        {"missing", [](Disc& s) { unlink((s.disc + "/GAMES/FOO.ZIP").c_str()); }},
        {"a directory", [](Disc& s) { unlink((s.disc + "/GAMES/FOO.ZIP").c_str()), mkdirs(s.disc + "/GAMES/FOO.ZIP"); }},
        {"a fifo", [](Disc& s) { unlink((s.disc + "/GAMES/FOO.ZIP").c_str()), mkfifo((s.disc + "/GAMES/FOO.ZIP").c_str(), 0644); }},
        {"a link out of the drive",
         [](Disc& s) {
             write_file(s.dir / "secret", "secret");
             unlink((s.disc + "/GAMES/FOO.ZIP").c_str());
             symlink_to(s.dir / "secret", s.disc + "/GAMES/FOO.ZIP");
         }},
        {"a dangling link",
         [](Disc& s) {
             unlink((s.disc + "/GAMES/FOO.ZIP").c_str());
             symlink_to("nowhere", s.disc + "/GAMES/FOO.ZIP");
         }},
    };
    for (const Case& c : cases) {
        Disc s;
        c.make(s);
        RunOptions o;
        o.timeout_s = 30;  // a fifo must not hold the door
        Result r = s.door("foo.zip\r\r", o);
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_input), r.out)
            << c.what;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl)) << c.what;
        EXPECT_EQ(listing::bbs_header(), read_file(s.dl + "/FILES.BBS")) << c.what;
    }
}

TEST(DoorFaults, missing_source_keeps_an_earlier_copy) {
    Disc s;
    unlink((s.disc + "/GAMES/FOO.ZIP").c_str());
    // 199 names before FOO.ZIP fill the purge, so the earlier copy is still there.
    for (int i = 0; i < 199; ++i) write_file(s.dl + "/A" + std::to_string(1000 + i) + ".DAT", "");
    write_file(s.dl + "/FOO.ZIP", "earlier copy");
    Result r = s.door("foo.zip\r\r");
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_input), r.out);
    EXPECT_EQ("earlier copy", read_file(s.dl + "/FOO.ZIP"));
}

// A drive mapped to /proc/self: its MEM reads back EIO from the first byte.
TEST(DoorFaults, read_error_removes_the_partial_copy) {
    Disc s;
    symlink_to("/proc/self", s.dir / "dosdevices/e:");
    s.cfg("E" + s.dl);  // the disc is drive E
    s.map("*E:\\\nMEM\n");
    Result r = s.door("mem\r\r");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(failed_copy(screen::read_input), r.out);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(listing::bbs_header(), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs_header(), read_file(s.dl + "/FILES.CBS"));
}

// A file size limit stands in for a full disk.
TEST(DoorFaults, full_disk_leaves_no_partial_file) {
    Disc s;
    RunOptions o;
    o.in_child = [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {5000, 5000};
        setrlimit(RLIMIT_FSIZE, &rl);
    };
    Result r = s.door("foo.zip\r\r", o);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(failed_copy(screen::write_output), r.out);
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(listing::bbs_header(), read_file(s.dl + "/FILES.BBS"));
}

// The area's own files are never overwritten by a transfer.
TEST(DoorFaults, reserved_names_are_refused_and_the_loop_goes_on) {
    Disc s;
    for (const char* f : {"README.TXT", "DESCRIPT.ZIP", "FILES.BBS", "FILES.CBS"}) write_file(s.disc + "/" + f, "disc");
    write_file(s.dl + "/README.TXT", "ours");
    write_file(s.dl + "/DESCRIPT.ZIP", "ours too");
    s.map("*D:\\\nREADME.TXT\nDESCRIPT.ZIP\nFILES.BBS\nFILES.CBS\n*D:\\GAMES\\\nFOO.ZIP\n");
    Result r = s.door("readme.txt\rDescript.zip\rFILES.BBS\rfiles.cbs\rfoo.zip\r\r");
    auto refused = [](const std::string& n) {
        return screen::searching() + screen::reserved(n) + screen::prompt(false);
    };
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(screen::visit(screen::prompt(true) + refused("README.TXT") + refused("DESCRIPT.ZIP") + refused("FILES.BBS") +
                    refused("FILES.CBS") + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)),
              r.out);
    EXPECT_EQ("ours", read_file(s.dl + "/README.TXT"));
    EXPECT_EQ("ours too", read_file(s.dl + "/DESCRIPT.ZIP"));
    EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS"));

    Disc t;  // not in the map: an ordinary miss
    r = t.door("readme.txt\r");
    EXPECT_EQ(screen::visit(screen::prompt(true) + screen::miss("README.TXT") + screen::prompt(false)), r.out);
}

// The end of the input at a later prompt is an empty answer.
TEST(DoorFaults, input_ending_at_a_later_prompt_ends_the_visit) {
    struct Case {
        std::string input, middle;
    };
    const Case cases[] = {
        {"foo.zip\r\n", screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)},
        {"foo.zip\r\n\x1a", screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)},
        {"foo.zip\x1a\r\nfoo.zip\r\n", screen::transfer("FOO.ZIP", 25000) + screen::prompt(false)},
        {"foo.zip\r\nbar", screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) + screen::miss("BAR") +
                               screen::prompt(false)},
    };
    for (const Case& c : cases) {
        Disc s;
        Result r = s.door(c.input);
        EXPECT_EQ(0, r.status) << testing::PrintToString(c.input);
        EXPECT_EQ(screen::visit(screen::prompt(true) + c.middle), r.out) << testing::PrintToString(c.input);
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS")) << testing::PrintToString(c.input);
    }
}

// ---- in the door's own process, through the host call table ----

namespace {

// Runs the door's listings and one copyfile in a child process, with the
// console on a file; returns the exit status (copyfile may end the program).
int copy_in_child(const std::string& dl, const std::string& source, const std::string& name, const std::string& screen_file,
                  const std::function<void()>& rig) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(screen_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dos::con::use_fds(in, out);
        cfg::datapath = dl + "\\";
        std::unique_ptr<dos::DirLock> lock;  // as a visit holds it
        if (dos::lockdir(cfg::datapath, lock) != dos::Locked::held) _exit(5);
        door::openlists();
        rig();
        door::copyfile(source, name);
        door::closelists();
        dos::end_program(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

uint64_t fake_left;

// Whether a descriptor is the copy being made in dl/: a file with no name
// yet (the kernel shows "#inode"), its hidden name, or its own.
std::string fd_path(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : "";
}

bool is_copy(int fd) {
    const std::string where = fd_path(fd);
    auto ends = [&](const std::string& tail) {
        return where.size() > tail.size() && where.compare(where.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends("/dl/FOO.ZIP") || ends("/dl/" + door::kPartName) || where.find("/dl/#") != std::string::npos;
}

}  // namespace

// A size past 4 GiB, without writing 4 GiB: the kernel copy is faked.
TEST(DoorFaults, sizes_past_4_gib_are_shown_in_full) {
    TempDir t;
    mkdirs(t / "dl");
    write_file(t / "HUGE.ISO", "");
    const uint64_t size = (uint64_t(1) << 32) + 1;
    int st = copy_in_child(t / "dl", t / "HUGE.ISO", "HUGE.ISO", t / "screen", [size] {
        fake_left = size;
        dos::host.copy_file_range = [](int, off_t*, int, off_t*, size_t n, unsigned) -> ssize_t {
            size_t k = fake_left < n ? size_t(fake_left) : n;
            fake_left -= k;
            return ssize_t(k);
        };
    });
    EXPECT_EQ(0, st);
    std::string want = screen::transfer("HUGE.ISO", size).substr(screen::searching().size());
    std::string got = read_file(t / "screen");
    EXPECT_TRUE(got == want) << "screen differs; its end: " << testing::PrintToString(got.substr(got.size() - 200));
    EXPECT_NE(std::string::npos, got.find("    4294960000 bytes transferred\r" + screen::wipe()));
    const std::string entry = "       HUGE.ISO 4294967297 - Transferred CDROM file ready for download\r\n";
    EXPECT_EQ(listing::bbs({entry}), read_file(t / "dl/FILES.BBS"));
    EXPECT_EQ(listing::cbs({entry}), read_file(t / "dl/FILES.CBS"));
}

// A full disk that shows only when the destination is closed.
TEST(DoorFaults, close_error_is_a_write_error) {
    TempDir t;
    mkdirs(t / "dl");
    write_file(t / "FOO.ZIP", random_bytes(25000, 9));
    int st = copy_in_child(t / "dl", t / "FOO.ZIP", "FOO.ZIP", t / "screen", [] {
        dos::host.close = [](int fd) -> int {
            // The copy is closed before it is renamed to its own name.
            bool copy = is_copy(fd);
            int r = ::close(fd);
            if (copy) {
                errno = EIO;
                return -1;
            }
            return r;
        };
    });
    EXPECT_EQ(0, st);
    EXPECT_EQ(screen::failed_copy(25000, screen::write_output), read_file(t / "screen"));
    EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(t / "dl"));
    EXPECT_EQ(listing::bbs_header(), read_file(t / "dl/FILES.BBS"));
}

namespace {

int fail_errno;
bool fail_dest;  // the destination fails, else the source


}  // namespace

// The kernel copy fails with an errno that names neither side; the read and
// the write after it tell which side it was, and the line says so.
TEST(DoorFaults, a_failing_destination_is_a_write_error_and_a_failing_source_a_read_error) {
    struct Case {
        const char* what;
        int err;
        bool dest;
        std::string line;
    };
    const Case cases[] = {
        {"download disk gives EIO", EIO, true, screen::write_output},
        {"download disk full", ENOSPC, true, screen::write_output},
        {"file size limit", EFBIG, true, screen::write_output},
        {"disc gives EIO", EIO, false, screen::read_input},
    };
    for (const Case& c : cases) {
        TempDir t;
        mkdirs(t / "dl");
        write_file(t / "FOO.ZIP", random_bytes(25000, 9));
        int st = copy_in_child(t / "dl", t / "FOO.ZIP", "FOO.ZIP", t / "screen", [&c] {
            fail_errno = c.err;
            fail_dest = c.dest;
            dos::host.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
                errno = fail_errno;
                return -1;
            };
            dos::host.write = [](int fd, const void* p, size_t n) -> ssize_t {
                if (fail_dest && is_copy(fd)) {
                    errno = fail_errno;
                    return -1;
                }
                return ::write(fd, p, n);
            };
            dos::host.read = [](int fd, void* p, size_t n) -> ssize_t {
                if (!fail_dest && !is_copy(fd)) {
                    errno = fail_errno;
                    return -1;
                }
                return ::read(fd, p, n);
            };
        });
        EXPECT_EQ(0, st) << c.what;
        EXPECT_EQ(screen::failed_copy(0, c.line), read_file(t / "screen"))
            << c.what;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(t / "dl")) << c.what;
        EXPECT_EQ(listing::bbs_header(), read_file(t / "dl/FILES.BBS")) << c.what;
    }
}

int kernel_log = -1;

// A file on an image moves by the kernel, from its own bytes in the image,
// when they lie on page boundaries as the copy's do; one that starts half a
// page off (sectors are 2048 bytes) moves by reads and writes, which the
// kernel's copy is slower than there.
TEST(DoorFaults, image_file_moves_by_the_kernel_at_its_offset_in_the_image) {
    TempDir t;
    mkdirs(t / "src");
    mkdirs(t / "dosdevices");
    // A.BIN takes an odd number of sectors, so B.BIN starts on the other half of a page.
    const std::map<std::string, std::string> files = {{"A.BIN", random_bytes((3 << 20) + 2048, 12)},
                                                      {"B.BIN", random_bytes(3 << 20, 13)}};
    for (const auto& [name, bytes] : files) write_file(t / ("src/" + name), bytes);
    ASSERT_EQ(0, std::system(("xorriso -as mkisofs -quiet -o '" + t / "disc.iso" + "' '" + t / "src" + "' 2>/dev/null").c_str()));
    symlink_to("../disc.iso", t / "dosdevices/d:");
    const std::string img = read_file(t / "disc.iso");
    int aligned = 0;
    for (const auto& [name, bytes] : files) {
        mkdirs(t / ("dl-" + name));
        const size_t at = img.find(bytes);
        ASSERT_NE(std::string::npos, at) << name;
        int st = copy_in_child(t / ("dl-" + name), "D:\\" + name, name, t / "screen", [&t] {
            if (chdir(t.path().c_str()) != 0) _exit(3);
            kernel_log = open((t / "offsets").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dos::host.copy_file_range = [](int in, off_t* ino, int out, off_t* outo, size_t n, unsigned fl) -> ssize_t {
                std::string line = (ino ? std::to_string(*ino) : "-") + "\n";
                if (::write(kernel_log, line.data(), line.size()) < 0) _exit(4);
                return ::copy_file_range(in, ino, out, outo, n, fl);
            };
        });
        EXPECT_EQ(0, st) << name;
        EXPECT_TRUE(read_file(t / ("dl-" + name + "/" + name)) == bytes) << name;
        std::string want;
        if (at % size_t(sysconf(_SC_PAGESIZE)) == 0) {
            ++aligned;
            for (size_t off = at; off < at + bytes.size(); off += 1 << 20) want += std::to_string(off) + "\n";
        }
        EXPECT_EQ(want, read_file(t / "offsets")) << name << " at " << at;
    }
    EXPECT_EQ(1, aligned);
}

// Read-mode opens never block: a FIFO in place of either file fails at once.
TEST(DoorFaults, fifo_in_place_of_cfg_or_map_is_an_open_failure) {
    {
        Disc s;
        unlink((s.dir / "cdrom.cfg").c_str());
        mkfifo((s.dir / "cdrom.cfg").c_str(), 0644);
        RunOptions o;
        o.timeout_s = 30;
        Result r = s.door("foo.zip\r\r", o);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::line(screen::open_cfg), r.out);
    }
    {
        Disc s;
        unlink((s.dir / "CDROM.MAP").c_str());
        mkfifo((s.dir / "CDROM.MAP").c_str(), 0644);
        RunOptions o;
        o.timeout_s = 30;
        Result r = s.door("foo.zip\r\r", o);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::searching() + screen::line(screen::open_map), r.out);
    }
}

// The finished copy cannot take its name: linked in or renamed, the failure
// ends as a failed write does, nothing listed and the earlier copy kept.
TEST(DoorFaults, a_copy_that_cannot_take_its_name_is_a_write_error) {
    struct Case {
        const char* what;
        std::function<void()> rig;
    } cases[] = {
        {"rename refused",
         [] {
             dos::host.renameat = [](int, const char*, int, const char*) -> int {
                 errno = EIO;
                 return -1;
             };
         }},
        {"link refused",
         [] {
             dos::host.linkat = [](int, const char*, int, const char*, int) -> int {
                 errno = ENOSPC;
                 return -1;
             };
         }},
    };
    for (const Case& c : cases) {
        TempDir t;
        mkdirs(t / "dl");
        write_file(t / "dl/FOO.ZIP", "the earlier copy");
        write_file(t / "FOO.ZIP", random_bytes(25000, 9));
        int st = copy_in_child(t / "dl", t / "FOO.ZIP", "FOO.ZIP", t / "screen", c.rig);
        EXPECT_EQ(0, st) << c.what;
        EXPECT_EQ(screen::failed_copy(25000, screen::write_output), read_file(t / "screen"))
            << c.what;
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(t / "dl")) << c.what;
        EXPECT_EQ("the earlier copy", read_file(t / "dl/FOO.ZIP")) << c.what;
        EXPECT_EQ(listing::bbs_header(), read_file(t / "dl/FILES.BBS")) << c.what;
    }
}

namespace {

uint64_t dir_calls;  // host calls that look at a directory's entries
int count_log = -1;

}  // namespace

// A transfer looks at no more of the download directory when it holds
// thousands of files than when it is empty: the same host calls, call for call.
TEST(DoorFaults, a_transfer_costs_the_same_in_a_full_download_directory) {
    std::string counts[2];
    for (int full = 0; full < 2; ++full) {
        TempDir t;
        mkdirs(t / "dl");
        if (full)
            for (int i = 0; i < 3000; ++i) write_file(t / ("dl/K" + std::to_string(10000 + i) + ".DAT"), "");
        write_file(t / "FOO.ZIP", random_bytes(25000, 9));
        write_file(t / "BAR.ZIP", random_bytes(15000, 10));
        int st = copy_in_child(t / "dl", t / "FOO.ZIP", "FOO.ZIP", t / "screen", [&t] {
            door::copyfile(t / "BAR.ZIP", "BAR.ZIP");  // the first look at the directory is the visit's
            count_log = open((t / "counts").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dir_calls = 0;
            dos::host.fstatat = [](int d, const char* n, struct stat* st, int fl) {
                ++dir_calls;
                return ::fstatat(d, n, st, fl);
            };
            dos::host.getdents64 = [](int d, void* b, size_t n) -> ssize_t {
                ++dir_calls;
                return ::getdents64(d, b, n);
            };
            dos::host.openat = [](int d, const char* n, int fl, mode_t m) {
                ++dir_calls;
                return ::openat(d, n, fl, m);
            };
            // Where the copy takes its name, by a rename or a link.
            dos::host.renameat = [](int fd, const char* from, int td, const char* to) {
                std::string line = std::to_string(dir_calls) + "\n";
                if (::write(count_log, line.data(), line.size()) < 0) _exit(4);
                return ::renameat(fd, from, td, to);
            };
            dos::host.linkat = [](int fd, const char* from, int td, const char* to, int fl) {
                std::string line = std::to_string(dir_calls) + "\n";
                if (::write(count_log, line.data(), line.size()) < 0) _exit(4);
                return ::linkat(fd, from, td, to, fl);
            };
        });
        EXPECT_EQ(0, st);
        EXPECT_EQ(2u + (full ? 3000u : 0u), list_dir(t / "dl").size() - 2);
        counts[full] = read_file(t / "counts");
    }
    EXPECT_NE("", counts[0]);
    EXPECT_EQ(counts[0], counts[1]);
}

// Where the file system makes no file without a name, the copy grows under a
// fresh hidden name: past whatever already holds one, and gone when it fails.
TEST(DoorFaults, without_unnamed_files_the_copy_takes_a_fresh_hidden_name) {
    for (bool fails : {false, true}) {
        TempDir t;
        mkdirs(t / "dl");
        mkdirs(t / ("dl/" + door::kPartName));  // planted, and no purge takes a directory
        const std::string bytes = random_bytes(25000, 9);
        write_file(t / "FOO.ZIP", bytes);
        int st = copy_in_child(t / "dl", t / "FOO.ZIP", "FOO.ZIP", t / "screen", [fails] {
            dos::host.openat = [](int d, const char* n, int fl, mode_t m) -> int {
                if ((fl & O_TMPFILE) == O_TMPFILE) {
                    errno = EOPNOTSUPP;
                    return -1;
                }
                return ::openat(d, n, fl, m);
            };
            if (!fails) return;
            dos::host.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
                errno = ENOSPC;
                return -1;
            };
            dos::host.write = [](int fd, const void* p, size_t n) -> ssize_t {
                if (!fd_path(fd).ends_with("/" + door::kPartName + ".1")) return ::write(fd, p, n);
                errno = ENOSPC;
                return -1;
            };
        });
        EXPECT_EQ(0, st) << fails;
        std::vector<std::string> want = {door::kPartName, "FILES.BBS", "FILES.CBS"};
        if (!fails) want.push_back("FOO.ZIP");
        EXPECT_EQ(want, list_dir(t / "dl")) << fails;
        if (!fails) {
            EXPECT_TRUE(bytes == read_file(t / "dl/FOO.ZIP"));
        }
        std::string screen = read_file(t / "screen");
        EXPECT_NE(std::string::npos, screen.find(fails ? screen::write_output : "file size is 25000")) << fails;
    }
}

namespace {

// Faults of one host call each, as a copy meets them.
bool refuse_seek_cur;
off_t seek_refusing_cur(int fd, off_t off, int whence) {
    if (whence == SEEK_CUR && refuse_seek_cur) {
        errno = EIO;
        return -1;
    }
    return ::lseek(fd, off, whence);
}

}  // namespace

// Each host call a copy makes can fail, and the copy ends as a failure of
// its side does: a source that cannot be found is an open error, a hole the
// copy cannot leave or a size it cannot set a write error, a place in the
// source it cannot go back to a read error. Where the host cannot say
// where holes lie, or what time it is, nothing is lost but speed.
TEST(DoorFaults, each_host_call_of_a_copy_that_fails_ends_it_as_its_side_does) {
    struct Case {
        const char* what;
        std::string source;  // "sparse": FOO.ZIP with a hole after its first 64 KiB, up to 3 MiB
        std::function<void()> rig;
        std::string message;  // "": the copy is whole
    };
    const Case cases[] = {
        {"the drive entry's open", "D:\\FOO.ZIP",
         [] {
             dos::host.open = [](const char* p, int fl, mode_t m) -> int {
                 if (fl & O_PATH) {
                     errno = EIO;
                     return -1;
                 }
                 return ::open(p, fl, m);
             };
         },
         screen::open_input},
        {"the image entry's open, which the drive names instead", "I:\\FOO.ZIP",
         [] {
             dos::host.open = [](const char* p, int fl, mode_t m) -> int {
                 if (!(fl & O_PATH) && std::string_view(p).ends_with("dosdevices/i:")) {
                     errno = EIO;
                     return -1;
                 }
                 return ::open(p, fl, m);
             };
         },
         ""},
        {"the image's every open", "I:\\FOO.ZIP",
         [] {
             dos::host.open = [](const char* p, int fl, mode_t m) -> int {
                 std::string_view at = p;
                 if (!(fl & O_PATH) && (at.ends_with("dosdevices/i:") || at.ends_with(".iso"))) {
                     errno = EIO;
                     return -1;
                 }
                 return ::open(p, fl, m);
             };
         },
         screen::open_input},
        {"the drive's real path", "D:\\FOO.ZIP",
         [] {
             // Neither the kernel's name for it nor the C library's walk.
             dos::host.readlinkat = [](int d, const char* p, char* b, size_t n) -> ssize_t {
                 if (std::string_view(p).starts_with("/proc/self/fd/")) {
                     errno = ENOENT;
                     return -1;
                 }
                 return ::readlinkat(d, p, b, n);
             };
             dos::host.realpath = [](const char*, char*) -> char* {
                 errno = ENOMEM;
                 return nullptr;
             };
         },
         screen::open_input},
        {"a shelf disc's lstat", "S:\\TREE\\FOO.ZIP",
         [] {
             dos::host.lstat = [](const char*, struct stat*) -> int {
                 errno = EIO;
                 return -1;
             };
         },
         screen::open_input},
        {"the current directory", "FOO.ZIP",
         [] {
             dos::host.getcwd = [](char*, size_t) -> char* {
                 errno = EACCES;
                 return nullptr;
             };
         },
         screen::open_input},
        {"a hole left in the copy", "sparse",
         [] {
             refuse_seek_cur = true;
             dos::host.lseek = seek_refusing_cur;
         },
         screen::write_output},
        {"the copy's size at its end", "sparse",
         [] {
             dos::host.ftruncate = [](int, off_t) -> int {
                 errno = EIO;
                 return -1;
             };
         },
         screen::write_output},
        {"the source's place before a read", "sparse",
         [] {
             dos::host.copy_file_range = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t {
                 errno = EXDEV;
                 return -1;
             };
             dos::host.lseek = [](int fd, off_t off, int whence) -> off_t {
                 if (whence == SEEK_SET) {
                     errno = EIO;
                     return -1;
                 }
                 return ::lseek(fd, off, whence);
             };
         },
         screen::read_input},
        {"where the source's holes lie", "sparse",
         [] {
             dos::host.lseek = [](int fd, off_t off, int whence) -> off_t {
                 if (whence == SEEK_DATA || whence == SEEK_HOLE) {
                     errno = EINVAL;
                     return -1;
                 }
                 return ::lseek(fd, off, whence);
             };
         },
         ""},
        {"the clock", "FOO.ZIP",
         [] {
             dos::host.clock_gettime = [](clockid_t, struct timespec*) -> int {
                 errno = EINVAL;
                 return -1;
             };
         },
         ""},
    };
    for (const Case& c : cases) {
        TempDir t;
        mkdirs(t / "dl");
        mkdirs(t / "dosdevices");
        mkdirs(t / "shelf/tree");
        symlink_to("..", t / "dosdevices/d:");
        symlink_to("../shelf/discs.shelf", t / "dosdevices/s:");
        symlink_to("../disc.iso", t / "dosdevices/i:");
        write_file(t / "shelf/discs.shelf", "tree tree\n");
        std::string bytes = random_bytes(25000, 9);
        if (c.source == "sparse") {
            bytes = random_bytes(65536, 9) + std::string((3 << 20) - 65536, '\0');
            write_file(t / "FOO.ZIP", bytes.substr(0, 65536));
            ASSERT_EQ(0, truncate((t / "FOO.ZIP").c_str(), off_t(bytes.size())));
        } else {
            write_file(t / "FOO.ZIP", bytes);
            write_file(t / "shelf/tree/FOO.ZIP", bytes);
            if (c.source.starts_with("I:")) {
                ASSERT_TRUE(make_image("genisoimage", t / "shelf/tree", t / "disc.iso"));
            }
        }
        const std::string source = c.source == "sparse" ? t / "FOO.ZIP" : c.source;
        refuse_seek_cur = false;
        int st = copy_in_child(t / "dl", source, "FOO.ZIP", t / "screen", [&t, &c] {
            if (chdir(t.path().c_str()) != 0) _exit(3);
            c.rig();
        });
        EXPECT_EQ(0, st) << c.what;
        const std::string screen = read_file(t / "screen");
        if (c.message.empty()) {
            EXPECT_EQ(screen::transfer("FOO.ZIP", bytes.size()).substr(screen::searching().size()), screen) << c.what;
            EXPECT_TRUE(bytes == read_file(t / "dl/FOO.ZIP")) << c.what;
            continue;
        }
        const std::string end = screen::line(c.message);
        EXPECT_TRUE(screen.size() >= end.size() && screen.compare(screen.size() - end.size(), end.size(), end) == 0)
            << c.what << ": " << testing::PrintToString(screen.substr(screen.size() > 300 ? screen.size() - 300 : 0));
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(t / "dl")) << c.what;
        EXPECT_EQ(listing::bbs_header(), read_file(t / "dl/FILES.BBS")) << c.what;
    }
}

// The start-up's fix of a closed standard descriptor cannot be made: the
// program ends at once, on record, before it opens anything else.
TEST(DoorFaults, a_closed_descriptor_that_dev_null_cannot_fill_ends_the_program) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    lc::LogCatcher log;
    std::function<void()> own_log = log.in_child();
    pid_t pid = fork();
    if (pid == 0) {
        own_log();
        dos::host.open = [](const char*, int, mode_t) -> int {
            errno = ENFILE;
            return -1;
        };
        close(1);
        dos::startup();
        _exit(7);  // not reached: startup ends the program
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    std::vector<lc::Record> got = log.take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(LOG_ERR, got[0].priority);
    EXPECT_EQ("descriptor 1 is closed and /dev/null cannot take its place: Too many open files in system", got[0].text);
}
