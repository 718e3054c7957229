// shelfconf: the dialog on the screen and the bytes of cdrom.cfg it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "harness.h"

using namespace th;

namespace {

// The typed answers are not echoed, so this text is the same for all input, even when it ends
// early. The second space after "drive:" is printed after the answer, not as part of the prompt.
const std::string dialog =
    " \r\n- Configuration setup for the CDROM disk system -\r\n \r\n"
    "Type letter of CDROM drive:  \r\n"
    "Type path of subdirtory to place transferred files from the CDROM disk:\r\n";

Result conf(const TempDir& d, const std::string& input, const RunOptions& o = {}) {
    return run("shelfconf", d.path(), input, o);
}

RunOptions with_args(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    return o;
}

}  // namespace

TEST(SetupDialog, answers_become_the_configuration_line) {
    const std::string path120 = "c:\\" + std::string(117, 'p');
    // The expected line is the drive answer's first character, then up to 99 path characters, with
    // no separator or line end. An empty drive answer leaves nothing in its place, so the line
    // starts with the path.
    struct Case {
        const char* what;
        std::string input, cfg;
    } cases[] = {
        {"plain", "d\nc:\\bbs\\cdrom\n", "DC:\\BBS\\CDROM"},
        {"enter key sends CR", "d\rc:\\bbs\\cdrom\r", "DC:\\BBS\\CDROM"},
        {"telnet sends CR LF", "d\r\nc:\\bbs\\cdrom\r\n", "DC:\\BBS\\CDROM"},
        {"only the first character of the drive answer", "dx\n\n", "D"},
        {"empty drive answer", "\nc:\\bbs\\cdrom\n", "C:\\BBS\\CDROM"},
        {"first 99 characters of the path", "d\n" + path120 + "\n", "D" + std::string("C:\\") + std::string(96, 'P')},
        {"trailing backslash kept", "d\nc:\\bbs\\\n", "DC:\\BBS\\"},
        {"only a to z upper-cased", "d\nc:\\\xe4\xe9~{}\n", "DC:\\\xe4\xe9~{}"},
        {"host path", "d\n/srv/bbs/cdrom\n", "D/SRV/BBS/CDROM"},
        {"input ends before the drive answer", "", ""},
        {"input ends after d", "d", "D"},
        {"input ends after d and its line end", "d\n", "D"},
        {"Ctrl-Z after d", "d\n\x1a" "c:\\x\n", "D"},
        {"path without its line end", "d\nc:\\x", "DC:\\X"},
        {"very long answers", "d" + std::string(100000, 'x') + "\nc:\\" + std::string(100000, 'y') + "\n",
         "DC:\\" + std::string(96, 'Y')},
    };
    for (const auto& c : cases) {
        TempDir d;
        Result r = conf(d, c.input);
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_EQ(dialog, r.out) << c.what;
        EXPECT_EQ("", r.err) << c.what;
        // One case expects an empty configuration, so the file's existence is checked apart from
        // its bytes.
        ASSERT_TRUE(exists(d / "cdrom.cfg")) << c.what;
        EXPECT_EQ(c.cfg, read_file(d / "cdrom.cfg")) << c.what;
    }
}

TEST(SetupDialog, rerun_replaces_a_longer_configuration) {
    TempDir d;
    // The old line has 28 bytes and the new one 7, so a file overwritten without being truncated
    // would show the old tail.
    write_file(d / "cdrom.cfg", "EC:\\A\\MUCH\\LONGER\\OLD\\PATH\r\n");
    Result r = conf(d, "d\nc:\\new\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("DC:\\NEW", read_file(d / "cdrom.cfg"));
}

TEST(SetupDialog, file_that_cannot_be_created_prints_its_line) {
    // A directory in the file's place and a read-only file are two ways for the open to fail; both
    // must give the same screen.
    for (bool as_dir : {false, true}) {
        TempDir d;
        std::string cfg = d / "cdrom.cfg";
        if (as_dir) {
            mkdirs(cfg);
        } else {
            write_file(cfg, "DOLD");
            chmod(cfg.c_str(), 0444);  // the host layer refuses it even to root
        }
        Result r = conf(d, "d\nc:\\new\n");
        // A refused open still ends with status 0 and tells the user on the screen, whereas a
        // failed write gives 255 and no message.
        EXPECT_EQ(0, r.status) << as_dir;
        EXPECT_EQ(dialog + screen::line(screen::open_output), r.out) << as_dir;
        EXPECT_EQ("", r.err);
        if (!as_dir) {
            EXPECT_EQ("DOLD", read_file(cfg));
        }
    }
}

TEST(SetupDialog, failed_write_out_gives_status_255_and_no_message) {
    TempDir d;
    RunOptions o;
    // A limit of 0 lets the file be created but not take a single byte, so the failure comes at
    // the write and not at the open. An ignored signal stays ignored across exec.
    o.in_child = [] {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    };
    Result r = conf(d, "d\nc:\\bbs\\cdrom\n", o);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(dialog, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", read_file(d / "cdrom.cfg"));
}

TEST(SetupDialog, help_and_version_touch_no_file_and_other_arguments_are_ignored) {
    for (const char* arg : {"--help", "--version"}) {
        TempDir d;
        // The input would make a full configuration if the dialog ran, so the empty directory
        // checked below shows that it did not.
        Result r = conf(d, "d\nc:\\bbs\\cdrom\n", with_args({arg}));
        EXPECT_EQ(0, r.status) << arg;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(0u, r.out.rfind("shelfconf", 0)) << r.out;
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(list_dir(d.path()).empty()) << arg;
    }
    TempDir d;
    // An unknown option and a plain word must both leave the screen and the configuration as they
    // are without arguments.
    Result r = conf(d, "d\nc:\\bbs\\cdrom\n", with_args({"-x", "extra"}));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(dialog, r.out);
    EXPECT_EQ("DC:\\BBS\\CDROM", read_file(d / "cdrom.cfg"));
}
