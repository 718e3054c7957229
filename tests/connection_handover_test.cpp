// A BBS that hands its caller's socket over by number in DOOR32.SYS (comm
// type 2, the handle on line 2): the door talks on that socket as it would
// on standard input and output. A handle that is no open socket leaves the
// caller on standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

using namespace th;

namespace {

constexpr int kHandle = 7;

// DOOR32.SYS: 1 comm type, 2 handle, 9 minutes left, 11 node.
std::string door32(const std::string& type, const std::string& handle, const std::string& minutes = "30") {
    return type + "\r\n" + handle + "\r\n38400\r\nExampleBBS 1.0\r\n17\r\nJohn Smith\r\nSparky\r\n20\r\n" + minutes +
           "\r\n1\r\n3\r\n";
}

void read_all(int fd, std::string& into) {
    char b[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return;  // guard only
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return;
        into.append(b, size_t(n));
    }
}

// The door with `line` as descriptor kHandle, standard input a pipe holding
// `stdin_text` and standard output a pipe of its own.
struct Handed {
    pid_t pid = -1;
    int out = -1;
    Handed(Site& s, int line, const std::string& stdin_text, const std::string& drop) {
        write_file(s.dir / "DOOR32.SYS", drop);
        int in[2], o[2];
        if (pipe(in) || pipe(o)) throw std::runtime_error("pipe");
        if (write(in[1], stdin_text.data(), stdin_text.size()) != ssize_t(stdin_text.size()))
            throw std::runtime_error("stdin");
        close(in[1]);
        std::string path = s.dir / "DOOR32.SYS";
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(o[1], 1);
            if (line >= 0 && line != kHandle) dup2(line, kHandle);
            for (int fd = 3; fd < 64; ++fd)
                if (fd != kHandle) close(fd);
            if (chdir(s.dir.path().c_str()) != 0) _exit(126);
            execl(bin("shelfpull").c_str(), "shelfpull", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(o[1]);
        out = o[0];
    }
    // What standard output got, and the exit status.
    int end(std::string& shown) {
        read_all(out, shown);
        close(out);
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

}  // namespace

// The caller on the socket: a whole visit, a telnet client's negotiation,
// its interrupt, and a time limit that has run out, each as on standard
// input; standard output gets nothing.
TEST(ConnectionHandover, the_door_talks_on_the_handed_socket) {
    struct Case {
        const char* what;
        std::string minutes;
        std::string typed;   // by the caller, at the first prompt
        std::string screen;  // after the first prompt
        bool fetched;
    } cases[] = {
        {"a visit", "30", "foo.zip\r\r",
         screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) + screen::end(), true},
        {"a telnet client", "30", "\xff\xfd\x01" "foo.zip\r\n\r\n",
         "\xff\xfc\x01" + screen::transfer("FOO.ZIP", 25000) + screen::prompt(false) + screen::end(), true},
        {"the telnet interrupt", "30", "foo\xff\xf4", screen::end(), false},
        {"no time left", "0", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc s;
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        int flags = fcntl(sv[1], F_GETFD);
        fcntl(sv[1], F_SETFD, flags & ~FD_CLOEXEC);
        Handed door(s, sv[1], "", door32("2", std::to_string(kHandle), c.minutes));
        close(sv[1]);
        std::string caller;
        if (c.minutes != "0") {
            while (caller.find(screen::prompt(true)) == std::string::npos) {
                char b[4096];
                ssize_t n = read(sv[0], b, sizeof b);
                if (n <= 0) break;
                caller.append(b, size_t(n));
            }
            ASSERT_EQ(ssize_t(c.typed.size()), write(sv[0], c.typed.data(), c.typed.size()));
        }
        read_all(sv[0], caller);
        close(sv[0]);
        std::string stdout_got;
        EXPECT_EQ(0, door.end(stdout_got));
        EXPECT_EQ("", stdout_got);
        std::string want = c.minutes == "0" ? screen::start() + "Time limit reached, returning to BBS\r\n" + screen::end()
                                            : screen::start() + screen::prompt(true) + c.screen;
        EXPECT_EQ(want, caller);
        EXPECT_EQ(c.fetched ? s.foo : "", read_file(s.dl + "/FOO.ZIP"));
        std::vector<std::string> entries;
        if (c.fetched) entries.push_back(listing::entry("FOO.ZIP", 25000));
        EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
    }
}

// A handle that is a pipe, a file, a closed descriptor, or no number at
// all, and a comm type that hands nothing over: the caller is on standard
// input and output.
TEST(ConnectionHandover, a_handle_that_is_no_socket_leaves_standard_input_and_output) {
    enum Line { a_pipe, a_file, closed, none };
    struct Case {
        const char* what;
        Line line;
        std::string type, handle;
    } cases[] = {
        {"a pipe", a_pipe, "2", "7"},          {"a file", a_file, "2", "7"},
        {"a closed descriptor", closed, "2", "7"}, {"not a number", a_pipe, "2", "seven"},
        {"negative", a_pipe, "2", "-7"},       {"huge", a_pipe, "2", "99999999999999999999"},
        {"comm type 0, local", a_pipe, "0", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc s;
        int p[2] = {-1, -1};
        int line = -1;
        if (c.line == a_pipe) {
            ASSERT_EQ(0, pipe(p));
            line = p[0];
        } else if (c.line == a_file) {
            write_file(s.dir / "line", "bar.zip\r");
            line = open((s.dir / "line").c_str(), O_RDWR);
        }
        Handed door(s, line, "foo.zip\r\r", door32(c.type, c.handle));
        if (p[0] >= 0) close(p[0]);
        if (p[1] >= 0) close(p[1]);
        if (line >= 0 && c.line == a_file) close(line);
        std::string shown;
        EXPECT_EQ(0, door.end(shown));
        EXPECT_EQ(s.hits({"FOO.ZIP"}) + screen::end(), shown);
    }
}
