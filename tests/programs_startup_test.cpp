// What every program does before its work: a launcher that closed standard
// descriptors, a console nobody reads, a file size limit, and the signals
// that end the setup at a prompt without writing cdrom.cfg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "harness.h"

using namespace th;

namespace {

// The mapper must produce exactly these bytes, CRLF line ends included; for the other programs
// they are what must still be there afterwards.
const std::string map_bytes = "*D:\\\r\nREADME.TXT\r\n*D:\\GAMES\\\r\nFOO.ZIP\r\n";
const std::string foo_entry = "        FOO.ZIP     300 - Transferred CDROM file ready for download\r\n";

// A small disc in two directories.
struct Small : Disc {
    Small() : Disc({{"README.TXT", 1}, {"GAMES/FOO.ZIP", 300}}) {}
};

// What each program must leave, whatever its console was.
void expect_work_done(const std::string& prog, Small& s, bool had_input, const std::string& what) {
    if (prog == "shelfscan") {
        EXPECT_EQ(map_bytes, read_file(s.dir / "CDROM.MAP")) << what;
        EXPECT_EQ(std::vector<std::string>({".CDROM.MAP.index", "CDROM.MAP", "cdrom.cfg", "disc", "dl", "dosdevices"}),
                  list_dir(s.dir.path()))
            << what;
    } else if (prog == "shelfconf") {
        // The answers d and c:\bbs are stored upper-cased with nothing between them, hence
        // DC:\BBS. With descriptor 0 closed there is no answer to store, and the configuration is
        // expected to be empty.
        EXPECT_EQ(had_input ? "DC:\\BBS" : "", read_file(s.dir / "cdrom.cfg")) << what;
    } else if (prog == "shelflist") {
        EXPECT_EQ("2 files, 0 described\r\n", sh("unzip -p '" + s.dl + "/DESCRIPT.ZIP' | sed -n 2p")) << what;
        EXPECT_EQ(std::vector<std::string>{"DESCRIPT.ZIP"}, list_dir(s.dl)) << what;
    } else {
        EXPECT_EQ(listing::bbs(had_input ? std::vector<std::string>{foo_entry} : std::vector<std::string>{}),
                  read_file(s.dl + "/FILES.BBS"))
            << what;
        EXPECT_EQ(listing::cbs(had_input ? std::vector<std::string>{foo_entry} : std::vector<std::string>{}),
                  read_file(s.dl + "/FILES.CBS"))
            << what;
        EXPECT_EQ(had_input ? s.foo : "", read_file(s.dl + "/FOO.ZIP")) << what;
    }
    // Checked whatever the program, so a banner or dialog that strayed into the map is caught even
    // where the map is not that program's output.
    EXPECT_EQ(map_bytes, read_file(s.dir / "CDROM.MAP")) << what;
}

// For the door, the first CR ends the file name and the second is an empty answer that ends the
// visit.
std::string input_for(const std::string& prog) { return prog == "shelfconf" ? "d\rc:\\bbs\r" : "foo.zip\r\r"; }

}  // namespace

// A file opened after a closed 1 would have become the console: the banner
// written into CDROM.MAP, the dialog into cdrom.cfg.
TEST(ProgramStartup, closed_standard_descriptors_are_never_a_file) {
    // open() hands out the lowest free descriptor number. With 0, 1 and 2 all closed, the first
    // three files opened would take those numbers, so the combinations can reach files that one
    // closed descriptor would not.
    const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
    for (const char* prog : {"shelfpull", "shelfscan", "shelfconf", "shelflist"}) {
        for (const auto& fds : closed) {
            std::string what = std::string(prog) + " without";
            for (int fd : fds) what += " " + std::to_string(fd);
            Small s;
            // The map is removed first, so that the one compared later must come from this run.
            if (std::string(prog) == "shelfscan") unlink((s.dir / "CDROM.MAP").c_str());
            RunOptions o;
            o.in_child = [fds] {
                for (int fd : fds) close(fd);
            };
            Result r = run(prog, s.dir.path(), input_for(prog), o);
            EXPECT_EQ(0, r.status) << what;
            EXPECT_EQ("", r.err) << what;
            // Only a lost descriptor 0 may change the outcome: {0} and {0, 1, 2} give false here,
            // the other three sets true.
            bool had_input = std::find(fds.begin(), fds.end(), 0) == fds.end();
            expect_work_done(prog, s, had_input, what);
        }
    }
}

TEST(ProgramStartup, console_nobody_reads_and_a_file_size_limit) {
    struct Case {
        const char* what;
        std::function<void()> rig;
    } cases[] = {
        {"console gone",
         [] {
             // Closing p[0] leaves the pipe without a reader, so a write to descriptor 1 meets
             // SIGPIPE or EPIPE. If the pipe cannot be made, status 125 fails the check for 0
             // below.
             int p[2];
             if (pipe(p) != 0) _exit(125);
             close(p[0]);
             dup2(p[1], 1);
             close(p[1]);
         }},
        {"a generous file size limit",  // the signal must not come with it
         [] {
             struct rlimit rl = {1 << 20, 1 << 20};
             setrlimit(RLIMIT_FSIZE, &rl);
         }},
    };
    for (const Case& c : cases) {
        for (const char* prog : {"shelfpull", "shelfscan", "shelfconf", "shelflist"}) {
            Small s;
            if (std::string(prog) == "shelfscan") write_file(s.dir / "CDROM.MAP", "old");
            RunOptions o;
            o.in_child = c.rig;
            Result r = run(prog, s.dir.path(), input_for(prog), o);
            EXPECT_EQ(0, r.status) << prog << ", " << c.what;
            EXPECT_EQ("", r.err);
            expect_work_done(prog, s, true, std::string(prog) + ", " + c.what);
        }
    }
    // No room at all: the setup's failed write-out is its 255, not SIGXFSZ's 153.
    Small s;
    RunOptions o;
    // Unlike the write-out test of the setup dialog, this leaves SIGXFSZ alone, so the program
    // itself must keep the signal from ending it (128 + 25 = 153 on Linux).
    o.in_child = [] {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
    };
    Result r = run("shelfconf", s.dir.path(), input_for("shelfconf"), o);
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("", read_file(s.dir / "cdrom.cfg"));
}

TEST(ProgramStartup, signal_at_a_setup_prompt_writes_no_cdrom_cfg) {
    const std::string head = " \r\n- Configuration setup for the CDROM disk system -\r\n \r\nType letter of CDROM drive: ";
    struct Case {
        const char* what;
        // The second case answers e, not d, so a configuration written after the signal would
        // begin with E and differ from the old one.
        std::string input;  // typed before the signal
        std::string mark;   // the prompt at which it comes
    } cases[] = {
        {"at the drive prompt", "", "drive: "},
        {"at the path prompt", "e\r", "CDROM disk:\r\n"},
    };
    for (const Case& c : cases) {
        for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
            Small s;
            RunOptions o;
            // At end of input the setup finishes by itself and writes cdrom.cfg, which would hide
            // what the signal does.
            o.keep_input_open = true;
            // The callback is copied into a std::function; a shared flag keeps one state for all
            // copies, so the signal goes out once.
            auto sent = std::make_shared<bool>(false);
            std::string mark = c.mark;
            o.on_out = [sent, sig, mark](pid_t pid, const std::string& out) {
                // The prompt must be the last thing printed, which shows the program has reached
                // it. The size test comes first because the subtraction is unsigned and would wrap
                // on short output.
                if (!*sent && out.size() >= mark.size() && out.compare(out.size() - mark.size(), mark.size(), mark) == 0)
                    *sent = true, kill(pid, sig);
            };
            Result r = run("shelfconf", s.dir.path(), c.input, o);
            EXPECT_EQ(0, r.status) << c.what << " " << sig;
            EXPECT_EQ("", r.err);
            EXPECT_EQ(0u, r.out.rfind(head, 0)) << c.what << " " << sig;
            EXPECT_EQ("D" + s.dl, read_file(s.dir / "cdrom.cfg")) << c.what << " " << sig;
        }
    }
}
