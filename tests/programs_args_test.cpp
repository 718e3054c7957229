// --help and --version: each program prints its text on standard output and
// ends with status 0 without reading, creating or changing any file; any
// other argument (a BBS may pass a node number or a drop-file path) is ignored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "harness.h"

using namespace th;
namespace fs = std::filesystem;

namespace {

// Every entry under `root` with its kind, bytes and change times.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        if (S_ISREG(st.st_mode)) v += " " + read_file(e.path());
        s[fs::relative(e.path(), root)] = v;
    }
    return s;
}

// A site where running any of the programs for real would change something:
// the door would purge dl/, the mapper rewrite CDROM.MAP, the setup cdrom.cfg,
// the catalogue write dl/DESCRIPT.ZIP.
struct BusySite : Site {
    BusySite() {
        cfg("Ddl");  // relative, so that two sites read alike
        write_file(disc + "/FOO.ZIP", "foo");
        map("*D:\\\nOLD.ZIP\n");
        write_file(dl + "/OLD.ZIP", "old");
        write_file(dl + "/FILES.BBS", "old listing");
    }
};

const char* const programs[] = {"shelfpull", "shelfscan", "shelfconf", "shelflist"};

}  // namespace

TEST(ProgramArgs, help_and_version_print_exit_0_and_touch_no_file) {
    for (const char* prog : programs) {
        for (const char* arg : {"--help", "-h", "--version"}) {
            SCOPED_TRACE(std::string(prog) + " " + arg);
            BusySite s;
            auto before = snapshot(s.dir.path());
            RunOptions o;
            o.args = {arg};
            Result r = run(prog, s.dir.path(), "d\r\n/elsewhere\r\n", o);
            EXPECT_EQ(0, r.status);
            EXPECT_EQ("", r.err);
            EXPECT_EQ(before, snapshot(s.dir.path()));
            if (std::string(arg) == "--version") {
                EXPECT_EQ(std::string(prog) + " " + SHELF_VERSION + "\r\n", r.out);
            } else {
                EXPECT_EQ(0u, r.out.find(std::string(prog) + ": ")) << r.out;
                EXPECT_NE(std::string::npos, r.out.find("--version")) << r.out;
                EXPECT_EQ("\r\n", r.out.substr(r.out.size() - 2));
                EXPECT_EQ(std::string::npos, r.out.find("\n\n")) << "a bare LF went out";
            }
        }
    }
}

TEST(ProgramArgs, other_arguments_are_ignored) {
    const std::vector<std::string> bbs_args = {"1", "/var/bbs/node1/DOOR.SYS", "-x"};
    for (const char* prog : programs) {
        SCOPED_TRACE(prog);
        BusySite plain, with_args;
        const std::string input = "d\r\ndl\r\n";
        Result a = run(prog, plain.dir.path(), input);
        RunOptions o;
        o.args = bbs_args;
        Result b = run(prog, with_args.dir.path(), input, o);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(list_dir(plain.dl), list_dir(with_args.dl));
        EXPECT_EQ(read_file(plain.dir / "CDROM.MAP"), read_file(with_args.dir / "CDROM.MAP"));
        EXPECT_EQ(read_file(plain.dir / "cdrom.cfg"), read_file(with_args.dir / "cdrom.cfg"));
    }
}
