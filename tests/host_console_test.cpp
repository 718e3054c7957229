// The caller's console: line ends that arrive split across reads, byte 26,
// and CR LF on the way out. Each packet of a SOCK_SEQPACKET pair is one read,
// so the splits are exactly where the case puts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dosio.h"

namespace {

struct Console {
    int in[2], out[2];
    Console() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in) != 0 || pipe(out) != 0) throw std::runtime_error("fds");
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        dos::con::use_fds(in[0], out[1]);
    }
    ~Console() {
        dos::con::use_fds(0, 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
    }
    void send(const std::string& packet) {
        if (write(in[1], packet.data(), packet.size()) != ssize_t(packet.size())) throw std::runtime_error("send");
    }
    void hang_up() {
        close(in[1]);
        in[1] = -1;
    }
    std::string shown() {
        std::string s;
        char b[4096];
        for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;) s.append(b, size_t(n));
        return s;
    }
};

using S = std::string;

}  // namespace

TEST(HostConsole, line_ends_split_across_reads) {
    struct Case {
        std::vector<std::string> packets;
        std::vector<std::string> lines;  // what readline returns before the input ends
    };
    const Case cases[] = {
        {{"ab\r", "\nc\n"}, {"ab", "c"}},          // CR LF split between reads is one line end
        {{"x\r", S("\0y\n", 3)}, {"x", "y"}},      // CR NUL, as telnet sends a bare Enter
        {{"\r", S("\0", 1)}, {""}},
        {{"a", "b", "\r", "\n"}, {"ab"}},
        {{"\r", "\r"}, {"", ""}},                  // two Enters are two empty answers
        {{"\r\n\r\n"}, {"", ""}},
        {{"\n\r"}, {"", ""}},                      // LF CR is two line ends
        {{"a\n", "\n"}, {"a", ""}},
        {{"a\r", "b"}, {"a", "b"}},                // what follows a CR is kept when it is not LF or NUL
        {{S("a\0b\n", 4)}, {S("a\0b", 3)}},        // a NUL not after CR is a character
        {{"abc"}, {"abc"}},                        // the end of the input ends the last line
        {{"ab\x1a" "cd\n", "ef\n"}, {"ab"}},       // byte 26 ends the input for good
        {{"ab", "\x1a", "cd\n"}, {"ab"}},
        {{"\x1a", "ab\n"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        Console con;
        for (const std::string& p : c.packets) con.send(p);
        con.hang_up();
        std::vector<std::string> got;
        std::string s = "stale";
        while (dos::con::readline(s)) got.push_back(s);
        EXPECT_EQ(c.lines, got) << testing::PrintToString(c.packets);
        EXPECT_EQ("", s);
        EXPECT_FALSE(dos::con::readline(s));  // and stays ended
    }
}

TEST(HostConsole, long_line_is_kept_to_its_limit_and_read_past) {
    Console con;
    con.send("abcdef\r\n");
    con.send("g\r");
    con.hang_up();
    std::string s;
    EXPECT_TRUE(dos::con::readline(s, 3));
    EXPECT_EQ("abc", s);
    EXPECT_TRUE(dos::con::readline(s, 3));
    EXPECT_EQ("g", s);
}

TEST(HostConsole, output_turns_lf_into_cr_lf_and_is_flushed_before_a_read) {
    Console con;
    dos::con::line("a");
    dos::con::out("b\nc\r");
    dos::con::out("Type: ");
    con.send("x\r");
    std::string s;
    EXPECT_TRUE(dos::con::readline(s));
    EXPECT_EQ("a\r\nb\r\nc\rType: ", con.shown());
    dos::con::out("\n\n");
    EXPECT_EQ("", con.shown());  // held until a flush point
    dos::con::flush();
    EXPECT_EQ("\r\n\r\n", con.shown());
}
