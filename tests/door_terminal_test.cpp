// The door on a terminal rather than a pipe: a caller's line through a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <csignal>

#include "harness.h"

using namespace th;

namespace {

// FOO.ZIP in the root.
struct TerminalDisc : Disc {
    TerminalDisc() : Disc({{"FOO.ZIP", 25000}}, 13) {}
};

// The door with a pty as its console: raw, as a BBS's line driver gives it,
// or cooked, as a pty starts (telnetd, a BBS that runs stdio doors on a
// pty): the terminal then echoes, erases with DEL and turns Ctrl-C, Ctrl-Z
// and Ctrl-\ into signals. The door is the session leader, or with `shell`
// a job of an interactive bash that runs that command line, as a BBS or a
// login shell with job control runs it.
struct OnPty {
    int master = -1;
    pid_t pid = -1;
    std::string shown;
    explicit OnPty(const std::string& cwd, bool cooked = false, const std::string& shell = "") {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) || unlockpt(master)) throw std::runtime_error("pty");
        std::string slave = ptsname(master);
        pid = fork();
        if (pid == 0) {
            setsid();
            int s = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
            if (s < 0) _exit(126);
            if (!cooked) {
                termios t;
                tcgetattr(s, &t);
                cfmakeraw(&t);
                tcsetattr(s, TCSANOW, &t);
            }
            for (int fd : {0, 1, 2}) dup2(s, fd);
            if (s > 2) close(s);
            close(master);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (!shell.empty())
                execlp("bash", "bash", "--norc", "--noprofile", "-i", "-c", shell.c_str(), static_cast<char*>(nullptr));
            execl(bin("shelfpull").c_str(), "shelfpull", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Reads until the screen ends with `text` (or the door has gone).
    bool wait_for(const std::string& text) {
        return read_until([&] {
            return shown.size() >= text.size() && shown.compare(shown.size() - text.size(), text.size(), text) == 0;
        });
    }
    // Reads until `text` has shown anywhere after offset `from`.
    bool saw(const std::string& text, size_t from = 0) {
        return read_until([&] { return shown.find(text, from) != std::string::npos; });
    }
    template <class Done>
    bool read_until(Done done) {
        char b[4096];
        while (!done()) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) return false;  // guard only
            ssize_t n = read(master, b, sizeof b);
            if (n <= 0) return false;
            shown.append(b, size_t(n));
        }
        return true;
    }
    void type(const std::string& s) {
        if (write(master, s.data(), s.size()) != ssize_t(s.size())) throw std::runtime_error("type");
    }
    int end() {
        wait_for(std::string(1, '\0'));  // read whatever is left until the door is gone
        int st = 0;
        waitpid(pid, &st, 0);
        if (master >= 0) close(master);
        master = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ~OnPty() {
        if (master >= 0) close(master);
        if (pid > 0) waitpid(pid, nullptr, WNOHANG);
    }
};

const std::string foo_entry = "        FOO.ZIP   25000 - Transferred CDROM file ready for download\r\n";

}  // namespace

// The caller sees each line typed once: a raw terminal echoes nothing, so
// the door does; a cooked one echoes for itself, so the door does not.
TEST(DoorTerminal, visit_on_a_pty_shows_each_prompt_before_the_answer_is_typed) {
    for (bool cooked : {false, true}) {
        SCOPED_TRACE(cooked ? "cooked" : "raw");
        TerminalDisc s;
        OnPty t(s.dir.path(), cooked);
        ASSERT_TRUE(t.saw("Enter file's full name."));  // the prompt arrives while the door waits for a name
        t.type("foo.zip\r");
        ASSERT_TRUE(t.saw("Enter next file name"));
        t.type("\r");
        EXPECT_EQ(0, t.end());
        if (cooked) {
            // The terminal turns each LF out into CR LF, its echo included.
            size_t first = t.shown.find("foo.zip");
            EXPECT_NE(std::string::npos, first);
            EXPECT_EQ(std::string::npos, t.shown.find("foo.zip", first + 1)) << "echoed twice";
        } else {
            EXPECT_EQ(screen::start() + screen::prompt(true) + "foo.zip\r\n" + screen::transfer("FOO.ZIP", 25000) +
                          screen::prompt(false) + "\r\n" + screen::end(),
                      t.shown);
        }
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
    }
}

TEST(DoorTerminal, terminal_hang_up_ends_the_visit_cleanly) {
    TerminalDisc s;
    OnPty t(s.dir.path());
    ASSERT_TRUE(t.wait_for(screen::prompt(true)));
    t.type("foo.zip\r");
    ASSERT_TRUE(t.wait_for(screen::prompt(false)));
    close(t.master);  // the line drops: SIGHUP to the door, its reads end
    t.master = -1;
    int st = 0;
    waitpid(t.pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(0, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS"));
    t.pid = -1;
}

// The caller presses Ctrl-C or Ctrl-\ in the middle of a large copy: the
// terminal signals the door, which must not die with a partial file listed.
TEST(DoorTerminal, ctrl_c_and_ctrl_backslash_mid_copy_on_a_cooked_pty_end_the_visit_cleanly) {
    struct Case {
        std::string key;
        const char* name;
    };
    const Case cases[] = {{"\x03", "Ctrl-C"}, {"\x1c", "Ctrl-\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disc s({{"FOO.ZIP", 25000}, {"BIG.DAT", Disc::kMapOnly}});
        write_file(s.disc + "/BIG.DAT", "");
        ASSERT_EQ(0, truncate((s.disc + "/BIG.DAT").c_str(), off_t(1) << 30));
        OnPty t(s.dir.path(), true);
        ASSERT_TRUE(t.saw("Enter file's full name."));
        t.type("foo.zip\r");
        ASSERT_TRUE(t.saw("Enter next file name"));
        size_t asked = t.shown.size();
        t.type("big.dat\r");
        // The count has started; reading no further holds the copy up.
        ASSERT_TRUE(t.saw("    10000 bytes transferred\r", asked));
        t.type(c.key);
        EXPECT_EQ(0, t.end());
        EXPECT_EQ(std::string::npos, t.shown.find("BIG.DAT     file size is"));
        EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl));
        EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs({foo_entry}), read_file(s.dl + "/FILES.CBS"));
    }
}

// ^H and DEL erase: on a raw pty the door does it, and shows it as DOS
// does (BS, blank, BS); on a cooked one the terminal erases DEL itself and
// passes ^H on to the door.
TEST(DoorTerminal, backspace_and_delete_erase_on_a_pty) {
    for (bool cooked : {false, true}) {
        for (const char* erase : {"\b", "\x7f"}) {
            SCOPED_TRACE(std::string(cooked ? "cooked" : "raw") + (erase[0] == 8 ? ", ^H" : ", DEL"));
            Disc s;
            OnPty t(s.dir.path(), cooked);
            ASSERT_TRUE(t.saw("Enter file's full name."));
            t.type(std::string("fox") + erase + "o.zip\r");
            ASSERT_TRUE(t.saw("Enter next file name"));
            t.type("\r");
            EXPECT_EQ(0, t.end());
            if (!cooked) {
                EXPECT_EQ(screen::start() + screen::prompt(true) + "fox\b \bo.zip\r\n" + screen::transfer("FOO.ZIP", 25000) +
                              screen::prompt(false) + "\r\n" + screen::end(),
                          t.shown);
            }
            EXPECT_EQ(listing::bbs({foo_entry}), read_file(s.dl + "/FILES.BBS"));
        }
    }
}

namespace {

// A job of the shell: it reports the door's status, which says whether the
// door ended by itself (0) or was stopped and killed.
std::string job(const std::string& line) {
    return line + "; echo \"door status $?\"";
}

}  // namespace

// Ctrl-Z at a prompt or in the middle of a large copy, the door the session
// leader or the foreground job of a shell with job control: the input ends
// as with byte 26, so the copy finishes and is listed and the visit ends at
// the next prompt. The door is never stopped, so no other caller finds it
// in use.
TEST(DoorTerminal, ctrl_z_on_a_cooked_pty_ends_the_input) {
    for (bool in_shell : {false, true}) {
        for (bool mid_copy : {false, true}) {
            SCOPED_TRACE(std::string(in_shell ? "a job of bash" : "the session leader") +
                         (mid_copy ? ", in the middle of a copy" : ", at a prompt"));
            Disc s({{"FOO.ZIP", 25000}, {"BIG.DAT", Disc::kMapOnly}});
            write_file(s.disc + "/BIG.DAT", "");
            ASSERT_EQ(0, truncate((s.disc + "/BIG.DAT").c_str(), off_t(64) << 20));
            OnPty t(s.dir.path(), true, in_shell ? job(bin("shelfpull")) : "");
            ASSERT_TRUE(t.saw("Enter file's full name."));
            size_t asked = t.shown.size();
            if (mid_copy) {
                t.type("big.dat\r");
                // The count has started; reading no further holds the copy up.
                ASSERT_TRUE(t.saw("    10000 bytes transferred\r", asked));
            }
            t.type("\x1a");
            if (in_shell) {
                ASSERT_TRUE(t.saw("door status ", asked));
                EXPECT_TRUE(t.saw("door status 0", asked)) << t.shown.substr(asked);
            }
            EXPECT_EQ(0, t.end());
            EXPECT_EQ(std::string::npos, t.shown.find("Stopped"));
            std::vector<std::string> entries;
            if (mid_copy) {
                EXPECT_NE(std::string::npos, t.shown.find("BIG.DAT     file size is 67108864"));
                entries.push_back(listing::entry("BIG.DAT", 64 << 20));
            }
            EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
            EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
        }
    }
}

// Started in the background by a shell whose terminal stops background
// output (stty tostop): the door neither stops on its writes nor on its
// read of what is typed, which the terminal refuses; it ends as at the end
// of its input.
TEST(DoorTerminal, a_background_door_is_never_stopped_by_its_terminal) {
    TerminalDisc s;
    OnPty t(s.dir.path(), true, "stty tostop; " + bin("shelfpull") + " & wait $!; echo \"door status $?\"");
    ASSERT_TRUE(t.saw("Enter file's full name."));
    t.type("foo.zip\r");
    ASSERT_TRUE(t.saw("door status ")) << testing::PrintToString(t.shown);
    EXPECT_TRUE(t.saw("door status 0")) << t.shown;
    EXPECT_EQ(0, t.end());
    EXPECT_NE(std::string::npos, t.shown.find("Enter file's full name."));
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs({}), read_file(s.dl + "/FILES.CBS"));
}
