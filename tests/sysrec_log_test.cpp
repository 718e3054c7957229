// The sysop's record: what each program sends to the system log, caught on
// a /dev/log of the test's own, record by record (ident, priority, text).
// The caller's screen and standard error carry none of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>

#include "harness.h"
#include "log_catcher.h"

using namespace th;
using lc::Record;

namespace {

// A file in the root and one in a subdirectory.
struct LogDisc : Disc {
    LogDisc() : Disc({{"README.TXT", 4}, {"GAMES/FOO.ZIP", 25000}}) {}
};

Record pull(int pri, const std::string& text) { return {"shelfpull", pri, text}; }

// Runs `program` with its log caught; the screen must be what it is without one.
std::vector<Record> logged(const std::string& program, Site& s, const std::string& input, RunOptions o = {}) {
    if (geteuid() != 0) return {{"needs root", 0, ""}};
    lc::LogCatcher log;
    o.in_child = log.in_child(o.in_child);
    Result r = run(program, s.dir.path(), input, o);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    return log.take();
}

}  // namespace

TEST(SysrecLog, a_visit_from_start_to_end) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const std::string start = "visit started in ";
    struct Case {
        const char* what;
        std::string input;
        std::vector<Record> want;
    } cases[] = {
        {"an empty visit", "\r", {pull(LOG_INFO, start), pull(LOG_INFO, "visit ended")}},
        {"a transfer, a miss, a reserved name",
         "foo.zip\rbar.zip\rreadme.txt\r\r",
         {pull(LOG_INFO, start), pull(LOG_INFO, "transferred D:\\GAMES\\FOO.ZIP, 25000 bytes"),
          pull(LOG_INFO, "not found: BAR.ZIP"), pull(LOG_INFO, "refused: README.TXT is reserved"),
          pull(LOG_INFO, "visit ended")}},
        {"the caller's bytes are shown safe",
         std::string("a\x1b[2J\xe9\x01\r") + std::string(100, 'x') + "\r\x1a",
         {pull(LOG_INFO, start), pull(LOG_INFO, "not found: A\\x1B[2J\\xE9\\x01"),
          pull(LOG_INFO, "not found: " + std::string(80, 'X') + "..."), pull(LOG_INFO, "visit ended")}},
    };
    for (Case& c : cases) {
        LogDisc s;
        c.want.front().text += s.dir.path();
        EXPECT_EQ(c.want, logged("shelfpull", s, c.input)) << c.what;
    }
}

TEST(SysrecLog, each_failure_with_its_message) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    struct Case {
        const char* what;
        std::function<void(LogDisc&)> make;
        std::string input;
        std::function<std::vector<Record>(LogDisc&)> want;
    } cases[] = {
        {"no cdrom.cfg", [](LogDisc& s) { unlink((s.dir / "cdrom.cfg").c_str()); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 pull(LOG_ERR, "Error opening CDROM.CFG input file " + s.dir / "cdrom.cfg")}; }},
        {"no download path", [](LogDisc& s) { s.cfg("D"); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 pull(LOG_ERR, "CDROM.CFG names no download directory " + s.dir / "cdrom.cfg")}; }},
        {"no download directory", [](LogDisc& s) { s.cfg("D" + s.dir / "nowhere"); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 pull(LOG_ERR, "Error opening files.cbs " + s.dir / "nowhere/FILES.CBS")}; }},
        {"no map", [](LogDisc& s) { unlink((s.dir / "CDROM.MAP").c_str()); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 pull(LOG_ERR, "Error opening cdrom.map file " + s.dir / "CDROM.MAP")}; }},
        {"no source", [](LogDisc& s) { unlink((s.disc + "/GAMES/FOO.ZIP").c_str()); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 pull(LOG_ERR, "Error opening input file " + s.disc + "/GAMES/FOO.ZIP")}; }},
        {"destination a directory", [](LogDisc& s) { mkdirs(s.dl + "/FOO.ZIP"); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 pull(LOG_ERR, "Error opening output file " + s.dl + "/FOO.ZIP")}; }},
    };
    for (const Case& c : cases) {
        LogDisc s;
        c.make(s);
        EXPECT_EQ(c.want(s), logged("shelfpull", s, c.input)) << c.what;
    }
    LogDisc s;  // a full disk, as a file size limit
    RunOptions o;
    o.in_child = [] {
        struct rlimit rl = {5000, 5000};
        setrlimit(RLIMIT_FSIZE, &rl);
    };
    EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                   pull(LOG_ERR, "Error writing output file " + s.dl + "/FOO.ZIP")}),
              logged("shelfpull", s, "foo.zip\r", o));
}

TEST(SysrecLog, signals_end_a_visit_on_record) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    struct Case {
        int sig;
        std::string end;
    } cases[] = {
        {SIGHUP, "caller hung up (SIGHUP), visit ended"}, {SIGTERM, "visit ended by SIGTERM"},
        {SIGINT, "visit ended by SIGINT"},                 {SIGQUIT, "visit ended by SIGQUIT"},
    };
    for (const Case& c : cases) {
        LogDisc s;
        RunOptions o;
        o.keep_input_open = true;
        auto sent = std::make_shared<bool>(false);
        o.on_out = [sent, c](pid_t pid, const std::string& out) {
            if (!*sent && out.find("Enter next file name") != std::string::npos) *sent = true, kill(pid, c.sig);
        };
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_INFO, "transferred D:\\GAMES\\FOO.ZIP, 25000 bytes"),
                                       pull(LOG_NOTICE, c.end)}),
                  logged("shelfpull", s, "foo.zip\r", o))
            << c.sig;
    }
}

TEST(SysrecLog, busy_and_idle_ends_are_on_record) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    {
        LogDisc s;
        int held = open(s.dl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // another visit's hold
        ASSERT_EQ(0, flock(held, LOCK_EX));
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "visit refused: download directory in use, visit ended")}),
                  logged("shelfpull", s, "foo.zip\r"));
        close(held);
    }
    {
        LogDisc s;
        RunOptions o;
        o.args = {"--idle", "1"};
        o.keep_input_open = true;
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "caller idle for 1 s, visit ended")}),
                  logged("shelfpull", s, "", o));
    }
}

TEST(SysrecLog, mapper_and_setup_results) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    {
        LogDisc s;
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_INFO, "CDROM.MAP written in " + s.dir.path() +
                                                                   " for drive D:\\: 4 lines"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        unlink((s.dir / "cdrom.cfg").c_str());
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, "Error opening CDROM.CFG input file " + s.dir / "cdrom.cfg"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        s.cfg("");
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, "CDROM.CFG names no CDROM drive " + s.dir / "cdrom.cfg"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        unlink((s.dir / "CDROM.MAP").c_str());
        mkdirs(s.dir / "CDROM.MAP");
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, "Error opening CDROM.MAP output file " + s.dir / "CDROM.MAP"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        RunOptions o;
        o.in_child = [] {
            struct rlimit rl = {10, 10};
            setrlimit(RLIMIT_FSIZE, &rl);
        };
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, "Error writing CDROM.MAP output file " + s.dir / "CDROM.MAP"}}),
                  logged("shelfscan", s, "", o));
    }
    {
        LogDisc s;
        EXPECT_EQ((std::vector<Record>{{"shelfconf", LOG_INFO, "cdrom.cfg written in " + s.dir.path() + ": DC:\\BBS\\CDROM"}}),
                  logged("shelfconf", s, "d\r\nc:\\bbs\\cdrom\r\n"));
    }
    {
        LogDisc s;
        unlink((s.dir / "cdrom.cfg").c_str());
        mkdirs(s.dir / "cdrom.cfg");
        EXPECT_EQ((std::vector<Record>{{"shelfconf", LOG_ERR, "Error opening output file " + s.dir / "cdrom.cfg"}}),
                  logged("shelfconf", s, "d\r\nc:\\bbs\r\n"));
    }
}
