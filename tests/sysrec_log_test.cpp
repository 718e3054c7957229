// The sysop's record: what each program sends to the system log, caught on
// a /dev/log of the test's own, record by record (ident, priority, text).
// The caller's screen and standard error carry none of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dos/dosio.h"
#include "harness.h"
#include "log_catcher.h"

using namespace th;
using lc::Record;

namespace {

// A file in the root and one in a subdirectory.
struct LogDisc : Disc {
    // The tests rely on both files: README.TXT is a name the door refuses, and the 25000 bytes of
    // FOO.ZIP reappear in the totals and lie above the size limit that stands in for a full disk.
    LogDisc() : Disc({{"README.TXT", 4}, {"GAMES/FOO.ZIP", 25000}}) {}
};

Record pull(int pri, const std::string& text) { return {"shelfpull", pri, text}; }

// The digits between each `mark` and `tail` in `s` as one N: the seconds a
// visit took, a caller's port.
std::string digits_as_n(std::string s, const std::string& mark, const std::string& tail = "") {
    // With mark "after " and tail " s: ", "visit ended after 12 s: 1 file" becomes "visit ended
    // after N s: 1 file". The search goes on one byte past each mark, so later marks are found
    // too.
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
        size_t from = at + mark.size(), to = from;
        while (to < s.size() && s[to] >= '0' && s[to] <= '9') ++to;
        // A mark without digits behind it, or with another tail, stays as it is. An empty tail
        // matches whatever follows the digits.
        if (to > from && s.compare(to, tail.size(), tail) == 0) s.replace(from, to - from, "N");
    }
    return s;
}

// A record with the seconds of a visit as N.
Record digits(Record r) {
    r.text = digits_as_n(r.text, "after ", " s: ");
    return r;
}

// A visit's last words: its totals, the seconds it took as N.
std::string totals(int files, uint64_t bytes, int misses) {
    // One file or one miss takes the singular, zero the plural: "after N s: 1 file, 25000 bytes, 0
    // misses".
    return "after N s: " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(bytes) +
           " bytes, " + std::to_string(misses) + (misses == 1 ? " miss" : " misses");
}
// The defaults describe a visit in which nothing was copied and nothing missed.
Record ended(int files = 0, uint64_t bytes = 0, int misses = 0) {
    return pull(LOG_INFO, "visit ended " + totals(files, bytes, misses));
}
// A failure's record ends a visit the same way.
Record failed(const std::string& text) { return pull(LOG_ERR, text + ", visit ended " + totals(0, 0, 0)); }

// Runs `program` with its log caught; the screen must be what it is without
// one. The log is read while the program runs: a datagram socket holds only
// a few records before syslog(3) waits.
std::vector<Record> logged(const std::string& program, Site& s, const std::string& input, RunOptions o = {}) {
    // Without root this gives a record that no test expects, so a test that forgets to skip itself
    // fails instead of passing on an empty log.
    if (geteuid() != 0) return {{"needs root", 0, ""}};
    lc::LogCatcher log;
    // The test's own set-up is handed to the catcher and wrapped in its set-up, so size limits and
    // replaced descriptors still apply in the child.
    o.in_child = log.in_child(o.in_child);
    // Belongs to the reader thread alone until the join below, which is why it needs no lock.
    std::vector<Record> got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (bool last = false; !last; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            // The flag is read before the log is emptied. Once it is seen set, one more take()
            // follows, which collects records sent just before the program ended; read after
            // take(), it could lose them.
            last = done;
            for (Record& r : log.take()) got.push_back(std::move(r));
        }
    });
    Result r = run(program, s.dir.path(), input, o);
    done = true;
    reader.join();
    // Holds for failed visits too: they leave standard error empty and exit with 0, so the log is
    // where a failure shows.
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    // Done once for all tests, so expected records can be written with N through totals().
    for (Record& g : got) g = digits(g);
    return got;
}

}  // namespace

TEST(SysrecLog, a_visit_from_start_to_end) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const std::string start = "visit started in ";
    // In the second case both the unknown BAR.ZIP and the reserved README.TXT count as misses,
    // hence 1 file, 25000 bytes and 2 misses. In the third, control and high bytes appear as \x
    // and two hex digits, and a name of 100 characters is cut to 80 and "...".
    struct Case {
        const char* what;
        std::string input;
        std::vector<Record> want;
    } cases[] = {
        {"an empty visit", "\r", {pull(LOG_INFO, start), ended()}},
        {"a transfer, a miss, a reserved name",
         "foo.zip\rbar.zip\rreadme.txt\r\r",
         {pull(LOG_INFO, start), pull(LOG_INFO, "transferred D:\\GAMES\\FOO.ZIP, 25000 bytes"),
          pull(LOG_INFO, "not found: BAR.ZIP"), pull(LOG_INFO, "refused: README.TXT is reserved"),
          ended(1, 25000, 2)}},
        {"the caller's bytes are shown safe",
         std::string("a\x1b[2J\xe9\x01\r") + std::string(100, 'x') + "\r\x1a",
         {pull(LOG_INFO, start), pull(LOG_INFO, "not found: A\\x1B[2J\\xE9\\x01"),
          pull(LOG_INFO, "not found: " + std::string(80, 'X') + "..."), ended(0, 0, 2)}},
    };
    for (Case& c : cases) {
        LogDisc s;
        // The site's directory exists only once the site is made, so its path is added to the
        // first record here.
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
                                                 failed(screen::open_cfg + " " + s.dir / "cdrom.cfg")}; }},
        {"no download path", [](LogDisc& s) { s.cfg("D"); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 failed(screen::no_download_dir + " " + s.dir / "cdrom.cfg")}; }},
        {"no download directory", [](LogDisc& s) { s.cfg("D" + s.dir / "nowhere"); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 failed(screen::open_cbs + " " + s.dir / "nowhere/FILES.CBS")}; }},
        {"no map", [](LogDisc& s) { unlink((s.dir / "CDROM.MAP").c_str()); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 failed(screen::open_map + " " + s.dir / "CDROM.MAP")}; }},
        {"no source", [](LogDisc& s) { unlink((s.disc + "/GAMES/FOO.ZIP").c_str()); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 failed(screen::open_input + " " + s.disc + "/GAMES/FOO.ZIP")}; }},
        {"destination a directory", [](LogDisc& s) { mkdirs(s.dl + "/FOO.ZIP"); }, "foo.zip\r",
         [](LogDisc& s) { return std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                                 failed(screen::open_output + " " + s.dl + "/FOO.ZIP")}; }},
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
                                   failed(screen::write_output + " " + s.dl + "/FOO.ZIP")}),
              logged("shelfpull", s, "foo.zip\r", o));
}

TEST(SysrecLog, signals_end_a_visit_on_record) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    // end holds the record's words up to the totals, which are the same for all four signals.
    struct Case {
        int sig;
        std::string end;
    } cases[] = {
        {SIGHUP, "caller hung up (SIGHUP), visit ended "}, {SIGTERM, "visit ended by SIGTERM "},
        {SIGINT, "visit ended by SIGINT "},                 {SIGQUIT, "visit ended by SIGQUIT "},
    };
    for (const Case& c : cases) {
        LogDisc s;
        RunOptions o;
        // With the input closed, the visit could end at the end of input before the signal
        // arrives.
        o.keep_input_open = true;
        // Shared, because the callback may be copied while every copy has to see that the signal
        // has gone out.
        auto sent = std::make_shared<bool>(false);
        o.on_out = [sent, c](pid_t pid, const std::string& out) {
            // The prompt for the next name comes after FOO.ZIP is copied, so the totals are sure
            // to show 1 file and 25000 bytes. Both the flag and the kill belong to the if, joined
            // by the comma.
            if (!*sent && out.find("Enter next file name") != std::string::npos) *sent = true, kill(pid, c.sig);
        };
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_INFO, "transferred D:\\GAMES\\FOO.ZIP, 25000 bytes"),
                                       pull(LOG_NOTICE, c.end + totals(1, 25000, 0))}),
                  logged("shelfpull", s, "foo.zip\r", o))
            << c.sig;
    }
}

TEST(SysrecLog, busy_and_idle_ends_are_on_record) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    {
        LogDisc s;
        // flock locks belong to the open file, so the program, which opens the directory for
        // itself, meets this lock as it would another visit's. O_CLOEXEC keeps the descriptor from
        // being passed on to it.
        int held = open(s.dl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // another visit's hold
        ASSERT_EQ(0, flock(held, LOCK_EX));
        // A refused visit has its start on record but no totals at its end.
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "visit refused: download directory in use, visit ended")}),
                  logged("shelfpull", s, "foo.zip\r"));
        close(held);
    }
    {
        LogDisc s;
        RunOptions o;
        o.args = {"--idle", "1"};
        // The input stays open and silent, so the one second of idling is what ends the visit, not
        // an end of input.
        o.keep_input_open = true;
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "caller idle for 1 s, visit ended " + totals(0, 0, 0))}),
                  logged("shelfpull", s, "", o));
    }
}

// Ends that come from the caller's line itself, and the BBS's time limit.
TEST(SysrecLog, ctrl_c_a_caller_who_reads_nothing_and_the_time_limit_are_on_record) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    // Byte 3 and the pair \xff\xf4 must lead to the same record. Neither is followed by a CR, so
    // the visit has to end without a finished line.
    for (const std::string& key : {std::string("\x03"), std::string("\xff\xf4")}) {
        LogDisc s;
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "visit ended by the caller's Ctrl-C " + totals(0, 0, 0))}),
                  logged("shelfpull", s, key))
            << testing::PrintToString(key);
    }
    {
        // Standard output is a pipe that nobody reads, full before the door starts.
        LogDisc s;
        RunOptions o;
        o.args = {"--idle", "1"};
        o.keep_input_open = true;
        // Runs in the child before the program starts. A failure exits with 125, which the status
        // check in logged() reports.
        o.in_child = [] {
            int p[2];
            if (pipe(p) != 0) _exit(125);
            // Without O_NONBLOCK the loop below would hang on the full pipe; with it, the write
            // that no longer fits fails and ends the loop.
            fcntl(p[1], F_SETFL, O_NONBLOCK);
            while (write(p[1], "x", 1) == 1) {
            }
            // Blocking again, so the program meets an ordinary output that does not drain. The
            // flag belongs to the open pipe and so holds for descriptor 1 as well.
            fcntl(p[1], F_SETFL, 0);
            dup2(p[1], 1);  // p[0] stays open and unread
        };
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "visit ended by a caller who read nothing " + totals(0, 0, 0))}),
                  logged("shelfpull", s, "", o));
    }
    {
        LogDisc s;
        write_file(s.dir / "DOOR.SYS", std::string(17, '\n') + "0\r\n");
        RunOptions o;
        o.args = {s.dir / "DOOR.SYS"};
        EXPECT_EQ((std::vector<Record>{pull(LOG_INFO, "visit started in " + s.dir.path()),
                                       pull(LOG_NOTICE, "time limit reached, visit ended " + totals(0, 0, 0))}),
                  logged("shelfpull", s, "foo.zip\r", o));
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
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, screen::open_cfg + " " + s.dir / "cdrom.cfg"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        s.cfg("");
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, screen::no_drive + " " + s.dir / "cdrom.cfg"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        unlink((s.dir / "CDROM.MAP").c_str());
        mkdirs(s.dir / "CDROM.MAP");
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, screen::open_map_output + " " + s.dir / "CDROM.MAP"}}),
                  logged("shelfscan", s, ""));
    }
    {
        LogDisc s;
        RunOptions o;
        o.in_child = [] {
            struct rlimit rl = {10, 10};
            setrlimit(RLIMIT_FSIZE, &rl);
        };
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, screen::write_map + " " + s.dir / "CDROM.MAP"}}),
                  logged("shelfscan", s, "", o));
    }
    {
        LogDisc s;
        unlink((s.dir / "dosdevices/d:").c_str());
        EXPECT_EQ((std::vector<Record>{{"shelfscan", LOG_ERR, screen::read_disc + ": D: has no entry in dosdevices/"}}),
                  logged("shelfscan", s, ""));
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
        EXPECT_EQ((std::vector<Record>{{"shelfconf", LOG_ERR, screen::open_output + " " + s.dir / "cdrom.cfg"}}),
                  logged("shelfconf", s, "d\r\nc:\\bbs\r\n"));
    }
}

// Who called and how much they took: the caller's address on a socket, the
// node and the user from a drop file, and the totals at the end.
TEST(SysrecLog, who_called_and_what_the_visit_took) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const std::string door32 = "2\r\n5\r\n38400\r\nExampleBBS 1.0\r\n17\r\nJohn Smith\r\nSparky\r\n20\r\n45\r\n1\r\n3\r\n";
    struct Case {
        const char* what;
        std::string drop;                // DOOR32.SYS's text; empty: none
        std::vector<std::string> args;   // DROP stands for its path
        std::string input;
        std::string start;               // after "visit started in DIR"
        // Only the first and last records are compared, so the transfers between them need no
        // listing. FOO.ZIP fetched twice counts twice: 2 files, 50000 bytes.
        Record end;
    } cases[] = {
        {"no drop file", "", {}, "foo.zip\rfoo.zip\r\r", "", ended(2, 50000, 0)},
        {"a drop file", door32, {"DROP"}, "\r", ", node 3, user Sparky", ended()},
        {"a drop file among other arguments", door32, {"--idle", "300", "DROP", "7"}, "\r", ", node 3, user Sparky",
         ended()},
        {"terminal bytes in the user's name", "2\r\n5\r\n38400\r\nX\r\n17\r\nJ\r\nSp\x1b[2J\r\n20\r\n45\r\n1\r\n3\r\n",
         {"DROP"}, "\r", ", node 3, user Sp\\x1B[2J", ended()},
        {"a drop file that is not there", "", {"/nonexistent/DOOR32.SYS"}, "\r", "", ended()},
        {"a drop file that says nothing", "\r\n", {"DROP"}, "\r", "", ended()},
    };
    for (const Case& c : cases) {
        LogDisc s;
        RunOptions o;
        std::string drop = s.dir / "node3/DOOR32.SYS";
        // An empty text leaves the file out altogether; a drop file that says nothing therefore
        // holds a bare line end.
        if (!c.drop.empty()) {
            mkdirs(s.dir / "node3");
            write_file(drop, c.drop);
        }
        // The path is known only once the site exists, so the table writes DROP and the real path
        // is put in here.
        for (const std::string& a : c.args) o.args.push_back(a == "DROP" ? drop : a);
        std::vector<Record> got = logged("shelfpull", s, c.input, o);
        // Stops here on an empty log, since front() and back() need at least one record.
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(pull(LOG_INFO, "visit started in " + s.dir.path() + c.start), got.front()) << c.what;
        EXPECT_EQ(c.end, got.back()) << c.what;
    }
}

// The caps leave entries out of the map: the record names each directory
// that lost some; a directory within the caps is not named.
TEST(SysrecLog, directories_past_the_caps_are_recorded) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    Site s;
    for (int i = 0; i < 202; ++i) mkdirs(s.disc + dos::strf("/D%03d", i));
    for (int i = 0; i < 200; ++i) mkdirs(s.disc + dos::strf("/D000/S%03d", i));  // exactly at the cap
    for (int i = 0; i < 201; ++i) mkdirs(s.disc + dos::strf("/D001/S%03d", i));
    std::vector<Record> got = logged("shelfscan", s, "");
    const auto cap = [](const char* dir) {
        return Record{"shelfscan", LOG_WARNING,
                      std::string(dir) + " holds more than 200 subdirectories: the entries after the 200th are left out of the map"};
    };
    ASSERT_EQ(3u, got.size()) << testing::PrintToString(got);
    EXPECT_EQ(cap("D:\\"), got[0]);
    EXPECT_EQ(cap("D:\\D001\\"), got[1]);
}

// What could not be used goes to the record at warning, and no more of it
// than its form allows: a drop file that is a link or no file, a node that
// is no number, a handle that is no socket, options that are no numbers;
// and each refusal says which limit refused.
TEST(SysrecLog, what_the_door_could_not_use_and_which_limit_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    const std::string door32 = "2\r\n5\r\n38400\r\nExampleBBS 1.0\r\n17\r\nJohn Smith\r\nSparky\r\n20\r\n45\r\n1\r\n3\r\n";
    const std::string doorsys = th::doorsys({{4, "2"}, {31, "20"}});
    enum Drop { text, link_to_secret, directory, none };
    struct Case {
        const char* what;
        Drop drop;
        const char* name;  // the drop file's name
        std::string content;
        std::vector<std::string> args;  // DROP stands for its path
        std::string input;
        std::vector<std::string> want;  // records beside the start and the end, WHERE the drop file's path
        std::string start = "";         // after "visit started in DIR"
    } cases[] = {
        {"a link to a secret", link_to_secret, "DOOR32.SYS", "", {"DROP"}, "\r",
         {"drop file WHERE: it is a symbolic link"}},
        {"a directory", directory, "DOOR32.SYS", "", {"DROP"}, "\r", {"drop file WHERE: it is not a regular file"}},
        {"not there", none, "DOOR32.SYS", "", {"DROP"}, "\r", {"drop file WHERE: No such file or directory"}},
        {"a node that is no number", text, "DOOR32.SYS", "0\r\n\r\n\r\n\r\n\r\n\r\nSparky\r\n\r\n45\r\n\r\nroot:x\r\n",
         {"DROP"}, "\r", {"drop file WHERE: line 11 is no node number"}, ", user Sparky"},
        {"a handle that is no socket", text, "DOOR32.SYS", door32, {"DROP"}, "\r",
         {"drop file WHERE hands over descriptor 5, which is no open stream socket: the caller is on standard input "
          "and output"}, ", node 3, user Sparky"},
        {"options that are no numbers", none, "", "", {"--node", "x\x1b", "--keep", "-1", "--limit", "9e9"}, "\r",
         {"--node x\\x1B is no node number: ignored", "--keep -1 is not a number from 0 to 527040: ignored",
          "--limit 9e9 is not a number from 0 to 18014398509481983: ignored"}},
        {"the day's allowance", text, "DOOR.SYS", doorsys, {"DROP"}, "foo.zip\r\r",
         {"refused: FOO.ZIP would pass the caller's download limit for today (0 K of 20 K fetched before the visit)"},
         ", node 2, user 0"},
        {"the sysop's limit", none, "", "", {"--limit", "20"}, "foo.zip\r\r",
         {"refused: FOO.ZIP would pass the --limit of 20 K a visit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogDisc s;
        std::string drop = s.dir / "node/" + c.name;
        mkdirs(s.dir / "node");
        if (c.drop == text) write_file(drop, c.content);
        if (c.drop == directory) mkdirs(drop);
        if (c.drop == link_to_secret) {
            write_file(s.dir / "secret", "2\r\n5\r\n\r\n\r\n\r\n\r\nroot:$6$secret\r\n\r\n45\r\n\r\n3\r\n");
            symlink_to("../secret", drop);
        }
        RunOptions o;
        for (const std::string& a : c.args) o.args.push_back(a == "DROP" ? drop : a);
        std::vector<Record> got = logged("shelfpull", s, c.input, o);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(pull(LOG_INFO, "visit started in " + s.dir.path() + c.start), got.front());
        for (std::string w : c.want) {
            if (size_t at = w.find("WHERE"); at != std::string::npos) w.replace(at, 5, drop);
            bool refusal = w.starts_with("refused");
            EXPECT_NE(got.end(), std::find(got.begin(), got.end(), pull(refusal ? LOG_NOTICE : LOG_WARNING, w)))
                << w << "\n" << testing::PrintToString(got);
        }
        for (const Record& r : got) EXPECT_EQ(std::string::npos, r.text.find("secret")) << r.text;
    }
}

// The caller on a TCP connection, as a listener passes it: the start names
// the address the connection came from.
TEST(SysrecLog, the_callers_address_on_a_socket) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    struct Case {
        int family;
        const char* loopback;
        // An IPv6 address stands in brackets, which keeps its own colons apart from the one before
        // the port.
        std::string shown;  // before the port
    } cases[] = {{AF_INET, "127.0.0.1", "127.0.0.1:"}, {AF_INET6, "::1", "[::1]:"}};
    for (const Case& c : cases) {
        LogDisc s;
        RunOptions o;
        // Standard input becomes the accepted end of a loopback connection
        // whose other end has sent an empty answer and closed.
        o.in_child = [c] {
            // Zeroed, so the port is 0 and the system picks a free one. getsockname then writes
            // the chosen port back into ss for the connect.
            sockaddr_storage ss{};
            socklen_t len;
            if (c.family == AF_INET) {
                auto* a = reinterpret_cast<sockaddr_in*>(&ss);
                a->sin_family = AF_INET;
                inet_pton(AF_INET, c.loopback, &a->sin_addr);
                len = sizeof *a;
            } else {
                auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
                a->sin6_family = AF_INET6;
                inet_pton(AF_INET6, c.loopback, &a->sin6_addr);
                len = sizeof *a;
            }
            int l = socket(c.family, SOCK_STREAM, 0);
            // The order matters: each call runs only if those before it succeeded, and the port
            // can be asked for only after bind.
            if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(l, 1) != 0 ||
                getsockname(l, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
                _exit(120);
            int out = socket(c.family, SOCK_STREAM, 0);
            // One thread can play both ends: the listen queue completes the connection before
            // accept is called.
            if (connect(out, reinterpret_cast<sockaddr*>(&ss), len) != 0) _exit(121);
            int in = accept(l, nullptr, nullptr);
            // The CR sent here stays readable after the other end closes, and descriptor 0 keeps
            // the accepted end open when in is closed.
            if (in < 0 || write(out, "\r", 1) != 1 || dup2(in, 0) != 0) _exit(122);
            close(out);
            close(in);
            close(l);
        };
        std::vector<Record> got = logged("shelfpull", s, "", o);
        // Both records are read by index below, so a different number has to stop the test here.
        ASSERT_EQ(2u, got.size()) << c.loopback;
        EXPECT_EQ(pull(LOG_INFO, "visit started in " + s.dir.path() + ", caller " + c.shown + "N"),
                  Record({got[0].ident, got[0].priority, digits_as_n(got[0].text, c.shown)}));
        EXPECT_EQ(ended(), got[1]);
    }
}

// However often a caller misses, the record names the first hundred and
// counts the rest once, at the end.
TEST(SysrecLog, misses_past_the_first_hundred_are_counted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    LogDisc s;
    std::string input;
    // Every fiftieth entry (i = 49, 99, 149, 199, 249) is the reserved name, the other 245 are
    // names not on the disc. Both kinds count as misses, 250 in all.
    for (int i = 0; i < 250; ++i) input += (i % 50 == 49 ? "readme.txt\r" : "x" + std::to_string(i) + "\r");
    input += "foo.zip\r\r";
    std::vector<Record> want = {pull(LOG_INFO, "visit started in " + s.dir.path())};
    // The first hundred hold 98 unknown names and 2 refusals, so the two kinds share one limit.
    for (int i = 0; i < 100; ++i)
        want.push_back(i % 50 == 49 ? pull(LOG_INFO, "refused: README.TXT is reserved")
                                    : pull(LOG_INFO, "not found: X" + std::to_string(i)));
    // The limit is for misses only: a transfer after it is still recorded.
    want.push_back(pull(LOG_INFO, "transferred D:\\GAMES\\FOO.ZIP, 25000 bytes"));
    // The total counts all 250 misses; 250 less the 100 named leaves 150.
    want.push_back(pull(LOG_INFO, "visit ended " + totals(1, 25000, 250) + " (150 not named)"));
    EXPECT_EQ(want, logged("shelfpull", s, input));
}

// Directory names are the operator's, but they reach the log as safely as
// what a caller types.
TEST(SysrecLog, operator_paths_are_shown_safe) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    LogDisc s;
    std::string odd = s.dir / "door\nnext\x1b";  // the door directory
    mkdirs(odd + "/dosdevices");
    symlink_to(s.disc, odd + "/dosdevices/d:");
    std::string dl = s.dir / "dl\tx";
    mkdirs(dl + "/FOO.ZIP");  // the copy cannot be made
    write_file(odd + "/cdrom.cfg", "D" + dl);
    write_file(odd + "/CDROM.MAP", read_file(s.dir / "CDROM.MAP"));
    lc::LogCatcher log;
    RunOptions o;
    o.in_child = log.in_child();
    Result r = run("shelfpull", odd, "foo.zip\r", o);
    EXPECT_EQ(0, r.status);
    std::vector<Record> got = log.take();
    ASSERT_EQ(2u, got.size());  // the failure ends the visit
    EXPECT_EQ(pull(LOG_INFO, "visit started in " + s.dir.path() + "/door\\x0Anext\\x1B"), got[0]);
    EXPECT_EQ(failed(screen::open_output + " " + s.dir.path() + "/dl\\x09x/FOO.ZIP"), digits(got[1]));
}

// Every program's record shows a host path as safely as the door's: a site
// directory whose name holds ESC reaches the log as \x1B, whether the setup
// wrote cdrom.cfg or could not, and when the mapper wrote its map.
TEST(SysrecLog, every_programs_host_paths_are_shown_safe) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    LogDisc s;
    const std::string odd = s.dir / "site\x1b[2J";
    const std::string shown = s.dir.path() + "/site\\x1B[2J";
    mkdirs(odd + "/dosdevices");
    symlink_to(s.disc, odd + "/dosdevices/d:");
    struct Case {
        const char* program;
        std::string input;
        bool no_room;  // a file size limit of 0: cdrom.cfg cannot be written
        int status;
        Record want;
    };
    const Case cases[] = {
        {"shelfconf", "d\r\nc:\\bbs\r\n", false, 0, {"shelfconf", LOG_INFO, "cdrom.cfg written in " + shown + ": DC:\\BBS"}},
        {"shelfconf", "d\r\nc:\\bbs\r\n", true, 255,
         {"shelfconf", LOG_ERR, screen::write_output + " " + shown + "/cdrom.cfg"}},
        {"shelfscan", "", false, 0, {"shelfscan", LOG_INFO, "CDROM.MAP written in " + shown + " for drive D:\\: 4 lines"}},
    };
    for (const Case& c : cases) {
        write_file(odd + "/cdrom.cfg", "D" + s.dl);
        lc::LogCatcher log;
        RunOptions o;
        bool no_room = c.no_room;
        o.in_child = log.in_child([no_room] {
            struct rlimit none = {0, 0};
            if (no_room) setrlimit(RLIMIT_FSIZE, &none);
        });
        Result r = run(c.program, odd, c.input, o);
        EXPECT_EQ(c.status, r.status) << c.program;
        EXPECT_EQ((std::vector<Record>{c.want}), log.take()) << c.program;
    }
}
