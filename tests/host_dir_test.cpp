// A drive backed by a real directory, seen through the calls the programs
// make: what a search shows and with which attribute byte, what opens, what
// a deletion may touch, and the stream line conventions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/hostcalls.h"
#include "host/program.h"
#include "dos_search.h"
#include "harness.h"

using namespace th;

namespace {

// The test's working directory, with dosdevices/<letter>: -> drv/. A run
// opens each drive once, so every test takes its own letter.
struct Drive {
    TempDir t;
    std::string drv = t / "drv";
    std::string old_cwd;
    explicit Drive(char letter) {
        char* c = getcwd(nullptr, 0);
        old_cwd = c;
        free(c);
        mkdirs(drv);
        mkdirs(t / "dosdevices");
        symlink_to("../drv", t / (std::string("dosdevices/") + char(letter | 0x20) + ":"));
        if (chdir(t.path().c_str()) != 0) throw std::runtime_error("chdir");
    }
    ~Drive() {
        if (chdir(old_cwd.c_str()) != 0) {
        }
    }
};

void make_socket(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    close(s);
}

}  // namespace

TEST(HostDir, search_shows_directories_and_files_with_their_attribute_bytes) {
    Drive d('X');
    mkdirs(d.drv + "/SUB/DEEP");
    write_file(d.drv + "/SUB/IN.TXT", "in");
    write_file(d.drv + "/FILE.TXT", "file");
    write_file(d.drv + "/RO.TXT", "ro");
    chmod((d.drv + "/RO.TXT").c_str(), 0444);
    write_file(d.drv + "/.hidden", "h");
    mkdirs(d.drv + "/.hiddendir");
    mkfifo((d.drv + "/FIFO").c_str(), 0644);
    make_socket(d.drv + "/SOCK");
    write_file(d.t / "outside.txt", "outside");
    symlink_to(d.t / "outside.txt", d.drv + "/LINKOUT");
    symlink_to("/etc", d.drv + "/LINKETC");
    symlink_to("FILE.TXT", d.drv + "/LINKIN");
    symlink_to("SUB", d.drv + "/LINKDIR");
    symlink_to("nowhere", d.drv + "/DANGLING");
    write_file(d.drv + "/Long File Name.text", "long");

    using E = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(E({{"FILE.TXT", 0x20}, {"LINKDIR", 0x10}, {"LINKIN", 0x20}, {"LONGFI~1.TEX", 0x20}, {"RO.TXT", 0x21},
                 {"SUB", 0x10}}),
              search("X:\\*.*"));
    EXPECT_EQ(E({{".", 0x10}, {"..", 0x10}, {"DEEP", 0x10}, {"IN.TXT", 0x20}}), search("x:/sub/*.*"));
    EXPECT_EQ(search("X:\\SUB\\*.*"), search("X:\\LINKDIR\\*.*"));
    EXPECT_EQ(E({{"FILE.TXT", 0x20}, {"RO.TXT", 0x21}}), search("X:\\*.TXT"));
    EXPECT_EQ(E(), search("X:\\NOSUCH\\*.*"));
    EXPECT_EQ(E(), search("J:\\*.*"));  // a drive with no entry
    EXPECT_EQ(E(), search("X:\\LINKETC\\*.*"));

    // Opens reach what a search shows, by its DOS name or its host name in any case.
    for (const char* p : {"X:\\FILE.TXT", "x:\\file.txt", "X:\\LINKIN", "X:\\LONGFI~1.TEX", "X:\\long file name.text",
                          "X:\\SUB\\..\\FILE.TXT", "X:\\LINKDIR\\IN.TXT"})
        EXPECT_NE(nullptr, dos::fopen(p, "rb")) << p;
    // ... and nothing else; a FIFO fails at once instead of blocking.
    for (const char* p : {"X:\\FIFO", "X:\\SOCK", "X:\\LINKOUT", "X:\\DANGLING", "X:\\SUB", "X:\\LINKETC\\passwd",
                          "X:\\..\\outside.txt", "J:\\FILE.TXT", "X:\\NOSUCH.TXT"})
        EXPECT_EQ(nullptr, dos::fopen(p, "rb")) << p;
    // Writing a read-only file, a directory or through a name DOS does not see fails.
    for (const char* p : {"X:\\RO.TXT", "X:\\SUB", "X:\\FIFO", "X:\\SOCK", "X:\\LINKOUT", "X:\\DANGLING"})
        EXPECT_EQ(nullptr, dos::fopen(p, "wb")) << p;
    EXPECT_EQ("ro", read_file(d.drv + "/RO.TXT"));
    EXPECT_EQ("outside", read_file(d.t / "outside.txt"));
    EXPECT_FALSE(exists(d.drv + "/nowhere"));
}

TEST(HostDir, remove_deletes_only_regular_files_that_are_not_read_only) {
    Drive d('W');
    mkdirs(d.drv + "/SUB");
    write_file(d.drv + "/A.TXT", "a");
    write_file(d.drv + "/RO.TXT", "ro");
    chmod((d.drv + "/RO.TXT").c_str(), 0444);
    write_file(d.drv + "/Long File Name.text", "long");
    mkfifo((d.drv + "/FIFO").c_str(), 0644);
    write_file(d.t / "outside.txt", "outside");
    symlink_to(d.t / "outside.txt", d.drv + "/LINKOUT");
    write_file(d.drv + "/TARGET.TXT", "target");
    symlink_to("TARGET.TXT", d.drv + "/LINKIN");

    struct Case {
        const char* path;
        bool removed;
    };
    const Case cases[] = {
        {"W:\\A.TXT", true},         {"W:\\RO.TXT", false},  {"W:\\SUB", false},
        {"W:\\LONGFI~1.TEX", true},  {"W:\\FIFO", false},    {"W:\\LINKOUT", false},
        {"W:\\..\\outside.txt", false}, {"W:\\LINKIN", true}, {"W:\\NOSUCH", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.removed ? 0 : -1, dos::remove(c.path)) << c.path;
    EXPECT_EQ(std::vector<std::string>({"FIFO", "LINKOUT", "RO.TXT", "SUB", "TARGET.TXT"}), list_dir(d.drv));
    EXPECT_EQ("outside", read_file(d.t / "outside.txt"));
}

TEST(HostDir, write_creates_with_the_name_as_given_and_reuses_a_match) {
    Drive d('V');
    write_file(d.drv + "/foo.zip", "old");
    {
        auto f = dos::fopen("V:\\FOO.ZIP", "wb");  // matches foo.zip case-insensitively
        ASSERT_NE(nullptr, f);
        f->write("new");
        EXPECT_TRUE(f->close());
    }
    {
        auto f = dos::fopen("V:\\NEW.ZIP", "wb");
        ASSERT_NE(nullptr, f);
        EXPECT_TRUE(f->close());
    }
    EXPECT_EQ(std::vector<std::string>({"NEW.ZIP", "foo.zip"}), list_dir(d.drv));
    EXPECT_EQ("new", read_file(d.drv + "/foo.zip"));
}

TEST(HostDir, text_and_binary_streams) {
    Drive d('U');
    struct Case {
        const char* mode;
        std::string written, on_disk;
    };
    const Case writes[] = {
        {"wt", "a\nb\r\n\x1a", "a\r\nb\r\r\n\x1a"},  // each LF becomes CR LF, nothing else changes
        {"wb", "a\nb\r\n\x1a", "a\nb\r\n\x1a"},
    };
    for (const Case& c : writes) {
        auto f = dos::fopen("U:\\OUT.TXT", c.mode);
        ASSERT_NE(nullptr, f);
        f->write(c.written);
        EXPECT_TRUE(f->close());
        EXPECT_EQ(c.on_disk, read_file(d.drv + "/OUT.TXT")) << c.mode;
    }

    struct Read {
        const char* mode;
        std::string on_disk;
        size_t limit;
        std::vector<std::string> lines;  // getline() with the limit, until it fails; "+" when cut
    };
    const Read reads[] = {
        {"rt", "a\r\nb\rc\n\x1a" "after\n", 60, {"a", "bc"}},  // CRs dropped, byte 26 ends the text
        {"rb", "a\r\nb\x1a\n", 60, {"a\r", "b\x1a"}},
        {"rt", "abcdefg\nh", 4, {"abcd+", "h"}},  // the rest of a long line is skipped; the last needs no LF
        {"rt", "", 60, {}},
    };
    for (const Read& c : reads) {
        write_file(d.drv + "/IN.TXT", c.on_disk);
        auto f = dos::fopen("U:\\IN.TXT", c.mode);
        ASSERT_NE(nullptr, f);
        std::vector<std::string> got;
        std::string s;
        bool cut = false;
        while (f->getline(s, c.limit, nullptr, &cut)) got.push_back(s + (cut ? "+" : ""));
        EXPECT_EQ(c.lines, got) << testing::PrintToString(c.on_disk);
        EXPECT_TRUE(f->eof());
    }
}

TEST(HostDir, drive_entry_in_either_case) {
    TempDir t;
    mkdirs(t / "drv/SUB");
    mkdirs(t / "dosdevices");
    symlink_to("../drv", t / "dosdevices/T:");  // upper case works as well as t:
    char* c = getcwd(nullptr, 0);
    std::string old = c;
    free(c);
    ASSERT_EQ(0, chdir(t.path().c_str()));
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"SUB", 0x10}}), search("t:\\*.*"));
    EXPECT_EQ(0, chdir(old.c_str()));
}

// The door's copy takes an earlier file's place only when that one is a
// regular, writable file; the name is matched as DOS matches it.
TEST(HostDir, a_replacement_takes_only_a_writable_file_s_place) {
    Drive d('R');
    mkdirs(d.drv + "/SUB");
    write_file(d.drv + "/OLD.ZIP", "old");
    write_file(d.drv + "/RO.ZIP", "ro");
    chmod((d.drv + "/RO.ZIP").c_str(), 0444);
    EXPECT_EQ(nullptr, dos::Replacement::open("R:\\RO.ZIP", "wb", ".part"));
    EXPECT_EQ(nullptr, dos::Replacement::open("R:\\SUB", "wb", ".part"));
    auto r = dos::Replacement::open("R:\\old.zip", "wb", ".part");
    ASSERT_NE(nullptr, r);
    r->stream().write("new");
    EXPECT_TRUE(r->commit());
    EXPECT_EQ("new", read_file(d.drv + "/OLD.ZIP"));
    EXPECT_EQ("ro", read_file(d.drv + "/RO.ZIP"));
    EXPECT_EQ((std::vector<std::string>{"OLD.ZIP", "RO.ZIP", "SUB"}), list_dir(d.drv));
}

TEST(HostDir, a_directory_lock_is_held_once_and_freed_with_its_holder) {
    Drive d('L');
    mkdirs(d.drv + "/DL");
    std::unique_ptr<dos::DirLock> first, second;
    EXPECT_EQ(dos::Locked::missing, dos::lockdir("L:\\NONE", second));
    ASSERT_EQ(dos::Locked::held, dos::lockdir("L:\\DL", first));
    EXPECT_EQ(dos::Locked::busy, dos::lockdir("L:\\dl\\", second));
    first.reset();
    EXPECT_EQ(dos::Locked::held, dos::lockdir("L:\\DL", second));
}

// A name with a leading dot never shows in a search, but its exact name
// reaches it for every call: the door copies into such a name and renames it.
TEST(HostDir, a_hidden_name_is_reached_by_its_exact_name_only) {
    Drive d('H');
    write_file(d.drv + "/.stay", "stay");
    {
        auto f = dos::fopen("H:\\.part", "wb");
        ASSERT_NE(nullptr, f);
        f->write("part");
        EXPECT_TRUE(f->close());
    }
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{}), search("H:\\*.*"));
    auto in = dos::fopen("H:\\.part", "rb");
    ASSERT_NE(nullptr, in);
    std::string s;
    EXPECT_TRUE(in->getline(s));
    EXPECT_EQ("part", s);
    for (const char* p : {"H:\\.PART", "H:\\PART", "H:\\_~1.PAR"}) EXPECT_EQ(nullptr, dos::fopen(p, "rb")) << p;
    EXPECT_EQ(-1, dos::remove("H:\\.STAY"));
    EXPECT_EQ(0, dos::remove("H:\\.stay"));
    EXPECT_EQ(0, dos::remove("H:\\.part"));
    EXPECT_EQ(std::vector<std::string>{}, list_dir(d.drv));
}

// Bytes of 0x80 and above are no DOS characters: such a host name gets an
// alias of printable ASCII, which reaches it.
TEST(HostDir, names_with_bytes_above_ascii_get_aliases) {
    Drive d('N');
    write_file(d.drv + "/caf\xc3\xa9.txt", "utf-8");
    write_file(d.drv + "/caf\xe9.txt", "latin-1");
    using E = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(E({{"CAF~1.TXT", 0x20}, {"CAF~2.TXT", 0x20}}), search("N:\\*.*"));
    for (const auto& [dos_name, bytes] : {std::pair{"N:\\CAF~1.TXT", "utf-8"}, std::pair{"N:\\caf~2.txt", "latin-1"}}) {
        auto f = dos::fopen(dos_name, "rb");
        ASSERT_NE(nullptr, f) << dos_name;
        std::string s;
        EXPECT_TRUE(f->getline(s));
        EXPECT_EQ(bytes, s) << dos_name;
    }
}

// Links are followed one step at a time from the drive's root: whatever a
// chain of them passes through, it ends on the drive or the entry is not there.
// Of names that differ only in case, the first in byte order that the
// drive shows is the one a name in any case opens: a link that leads
// nowhere or a FIFO gives way to the next, a link to a file does not,
// whether or not the directory is old enough for its names to be kept.
TEST(HostDir, of_case_equal_names_the_first_shown_is_opened) {
    for (char letter : {'P', 'Q'}) {
        Drive d(letter);
        symlink_to("nowhere", d.drv + "/Broken.txt");
        write_file(d.drv + "/broken.txt", "after the broken link");
        ASSERT_EQ(0, mkfifo((d.drv + "/Fifo.txt").c_str(), 0644));
        write_file(d.drv + "/fifo.txt", "after the fifo");
        write_file(d.drv + "/target.dat", "through the link");
        symlink_to("target.dat", d.drv + "/Linked.txt");
        write_file(d.drv + "/linked.txt", "not this one");
        if (letter == 'Q') {
            struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, d.drv.c_str(), old, 0));
        }
        const std::string drive = std::string(1, letter) + ":\\";
        for (int round = 0; round < 2; ++round)
            for (auto [name, want] : {std::pair{"BROKEN.TXT", "after the broken link"},
                                      std::pair{"FIFO.TXT", "after the fifo"},
                                      std::pair{"LINKED.TXT", "through the link"}}) {
                auto f = dos::fopen(drive + name, "rb");
                ASSERT_NE(nullptr, f) << letter << " " << name;
                std::string got;
                EXPECT_TRUE(f->getline(got));
                EXPECT_EQ(want, got) << letter << " " << name;
            }
    }
}

TEST(HostDir, links_inside_the_drive_are_what_they_name) {
    Drive d('K');
    mkdirs(d.drv + "/A/B/C");
    write_file(d.drv + "/A/B/FILE.TXT", "file");
    write_file(d.t / "outside.txt", "outside");
    symlink_to("A/B", d.drv + "/TOB");                         // a directory two steps down
    symlink_to("../B/FILE.TXT", d.drv + "/A/B/SELF.TXT");      // up and down again
    symlink_to("TOB/FILE.TXT", d.drv + "/CHAIN1");             // through another link
    symlink_to("CHAIN1", d.drv + "/CHAIN2");
    symlink_to(d.drv + "/A/B/FILE.TXT", d.drv + "/ABS.TXT");   // absolute, inside
    symlink_to("A/B/../../../outside.txt", d.drv + "/CLIMB");  // above the root
    symlink_to("B", d.drv + "/A/TOB");
    symlink_to("A/TOB/FILE.TXT", d.drv + "/MID.TXT");          // a link amid plain names
    symlink_to("A/B/C/../../B/FILE.TXT", d.drv + "/BACK.TXT");  // down three, up two
    symlink_to("A/B/C/../../../../outside.txt", d.drv + "/CLIMB2");
    symlink_to("LOOP2", d.drv + "/LOOP1");
    symlink_to("LOOP1", d.drv + "/LOOP2");
    // Taken by the kernel a run of names at a time, and, as a host without
    // openat2 takes them, one at a time.
    for (bool stepwise : {false, true}) {
        SCOPED_TRACE(stepwise ? "one name at a time" : "runs of names at once");
        if (stepwise)
            dos::host.openat2 = [](int, const char*, struct open_how*, size_t) -> int {
                errno = ENOSYS;
                return -1;
            };
        for (const char* p : {"K:\\TOB\\FILE.TXT", "K:\\A\\B\\SELF.TXT", "K:\\CHAIN1", "K:\\CHAIN2", "K:\\ABS.TXT",
                              "K:\\MID.TXT", "K:\\BACK.TXT"}) {
            auto f = dos::fopen(p, "rb");
            ASSERT_NE(nullptr, f) << p;
            std::string s;
            EXPECT_TRUE(f->getline(s));
            EXPECT_EQ("file", s) << p;
        }
        for (const char* p : {"K:\\CLIMB", "K:\\CLIMB2", "K:\\LOOP1", "K:\\LOOP2"})
            EXPECT_EQ(nullptr, dos::fopen(p, "rb")) << p;
    }
    dos::reset_host_calls();
    using E = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(E({{"A", 0x10}, {"ABS.TXT", 0x20}, {"BACK.TXT", 0x20}, {"CHAIN1", 0x20}, {"CHAIN2", 0x20}, {"MID.TXT", 0x20},
                 {"TOB", 0x10}}),
              search("K:\\*.*"));
}
