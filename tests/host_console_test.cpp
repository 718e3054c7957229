// The caller's console: line ends that arrive split across reads, byte 26,
// telnet commands, line editing, and CR LF on the way out. Each packet of a SOCK_SEQPACKET pair is one read,
// so the splits are exactly where the case puts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/hostcalls.h"
#include "host/program.h"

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
    // Each packet as one read, then the end of the input: the lines read.
    std::vector<std::string> lines_of(const std::vector<std::string>& packets) {
        for (const std::string& p : packets)
            if (!p.empty()) send(p);
        hang_up();
        std::vector<std::string> got;
        std::string s;
        while (dos::con::readline(s)) got.push_back(s);
        return got;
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

namespace {

// Telnet's bytes, by name, so that a case reads like the protocol.
const S IAC = "\xff", DONT = "\xfe", DO = "\xfd", WONT = "\xfc", WILL = "\xfb", SB = "\xfa", SE = "\xf0",
        NOP = "\xf1", AYT = "\xf6", SUSP = "\xed", ECHO_ = "\x01", SGA = "\x03", TM = "\x06", TTYPE = "\x18",
        NAWS = "\x1f";

// Every way to cut `stream` into two reads, and once with every byte a read of its own.
std::vector<std::vector<S>> splits(const S& stream) {
    std::vector<std::vector<S>> all;
    for (size_t k = 0; k <= stream.size(); ++k) all.push_back({stream.substr(0, k), stream.substr(k)});
    std::vector<S> bytes;
    for (char c : stream) bytes.push_back(S(1, c));
    all.push_back(bytes);
    return all;
}

}  // namespace

TEST(HostConsole, telnet_commands_are_taken_out_and_options_refused_however_the_reads_split) {
    struct Case {
        S stream;
        std::vector<S> lines;
        S replies;  // what the console sends back, in order
        const char* what;
    };
    const Case cases[] = {
        {"ab\r\ncd\r" + S("\0", 1), {"ab", "cd"}, "", "no command: nothing is sent"},
        {IAC + DO + ECHO_ + "ab\r", {"ab"}, IAC + WONT + ECHO_, "DO is refused with WONT"},
        {IAC + WILL + NAWS + "ab\r", {"ab"}, IAC + DONT + NAWS, "WILL is refused with DONT"},
        {IAC + WONT + ECHO_ + IAC + DONT + SGA + "ab\r", {"ab"}, "", "WONT and DONT need no answer"},
        {"a" + IAC + SB + NAWS + S("\0P\0\x18", 4) + IAC + SE + "b\r", {"ab"}, "", "window size, inside an answer"},
        {IAC + SB + NAWS + S("\0", 1) + IAC + IAC + S("\0\x18", 2) + IAC + SE + "ab\r", {"ab"}, "",
         "a 255 inside a subnegotiation is doubled"},
        {IAC + SB + TTYPE + S("\0", 1) + "XTERM\r\n" + IAC + SE + "ab\r", {"ab"}, "",
         "line ends inside a subnegotiation are not line ends"},
        {IAC + SB + TTYPE + "\x01" + IAC + WILL + TTYPE + "ab\r", {"ab"}, IAC + DONT + TTYPE,
         "a command ends a subnegotiation left open"},
        {"a" + IAC + NOP + "b" + IAC + AYT + "\r", {"ab"}, "", "two-byte commands"},
        {"a" + IAC + IAC + "b\r", {"a\xff" "b"}, "", "IAC IAC is the data byte 255"},
        {"ab\r" + IAC + DO + SGA + "\n" + "cd\r", {"ab", "cd"}, IAC + WONT + SGA,
         "a command between CR and LF leaves CR LF one line end"},
        {"ab\r" + IAC + NOP + S("\0", 1) + "cd\n", {"ab", "cd"}, "", "and CR NUL"},
        {"a" + IAC + SB + "\x1a" + IAC + SE + "b\r", {"ab"}, "", "byte 26 in a command does not end the input"},
        {"a\r" + IAC, {"a"}, "", "the input may end inside a command"},
        {"a\rb" + IAC + SUSP + IAC + DO + TM + "c\r", {"a", "b"}, IAC + WONT + TM,
         "telnet's suspend ends the input as byte 26 does; the timing mark after it is answered"},
        {"a\r\x1a" + IAC + DO + TM + "c\r", {"a"}, IAC + WONT + TM, "so is one after byte 26"},
    };
    for (const Case& c : cases) {
        for (const auto& packets : splits(c.stream)) {
            Console con;
            std::vector<S> got = con.lines_of(packets);
            dos::con::flush();
            EXPECT_EQ(c.lines, got) << c.what << " " << testing::PrintToString(packets);
            EXPECT_EQ(c.replies, con.shown()) << c.what << " " << testing::PrintToString(packets);
        }
    }
}

TEST(HostConsole, a_reply_goes_out_while_the_client_waits_for_it) {
    Console con;
    dos::con::out("Name: ");
    con.send(IAC + DO + ECHO_);
    std::thread reader([&] {
        std::string s;
        EXPECT_TRUE(dos::con::readline(s));
        EXPECT_EQ("ab", s);
    });
    // The line is still open: the reply must not wait for it.
    std::string shown;
    while (shown.size() < 9) {
        pollfd p{con.out[0], POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 30000));  // guard only
        shown += con.shown();
    }
    EXPECT_EQ("Name: " + IAC + WONT + ECHO_, shown);
    con.send("ab\r");
    reader.join();
}

TEST(HostConsole, output_sends_a_data_byte_255_as_iac_iac) {
    Console con;
    dos::con::line("File X\xffY not found");
    dos::con::flush();
    EXPECT_EQ("File X\xff\xffY not found\r\n", con.shown());
}

TEST(HostConsole, backspace_and_delete_erase_the_byte_before_them) {
    struct Case {
        S typed;
        std::vector<S> lines;
    };
    const Case cases[] = {
        {"chesx\bs.zip\r", {"chess.zip"}},
        {"chesx\x7fs.zip\r", {"chess.zip"}},
        {"ab\b\b\bcd\r", {"cd"}},          // nothing to erase on an empty line
        {"\b\x7f" "ab\r", {"ab"}},
        {"ab\b\b\r", {""}},                // all erased: an empty answer
        {"a\r\bb\r", {"a", "b"}},          // never past the start of the line
        {"a\b\r" + S("\0", 1) + "b\n", {"", "b"}},
        {"a" + IAC + NOP + "\bb\r", {"b"}},  // a command between does not count
        {"\xff\xff\b" "b\r", {"b"}},       // the data byte 255 is one character
    };
    for (const Case& c : cases) {
        for (const auto& packets : splits(c.typed)) {
            Console con;
            std::vector<S> got = con.lines_of(packets);
            EXPECT_EQ(c.lines, got) << testing::PrintToString(packets);
        }
    }
}

TEST(HostConsole, backspace_past_the_limit_erases_what_was_not_kept_first) {
    Console con;
    con.send("abcdef\b\b\b\bX\r");
    con.hang_up();
    std::string s;
    EXPECT_TRUE(dos::con::readline(s, 3));
    EXPECT_EQ("abX", s);
}

// While the program works it hears the caller: a command gets its reply at
// once, and the typing waits for the lines read after.
TEST(HostConsole, what_is_heard_between_lines_is_answered_and_kept) {
    Console con;
    con.send("fo" + IAC + DO + TM + "o\r");
    con.send("bar\r");
    dos::con::hear();
    dos::con::hear();
    dos::con::flush();
    EXPECT_EQ(IAC + WONT + TM, con.shown());
    EXPECT_EQ((std::vector<std::string>{"foo", "bar"}), con.lines_of({}));
}

// A line that cannot be waited on is gone, as at the end of the input: the
// reader never blocks on it, whatever it still holds.
TEST(HostConsole, a_line_that_cannot_be_polled_ends_the_input) {
    Console c;
    c.send("typed\r");
    dos::host.poll = [](struct pollfd*, nfds_t, int) -> int {
        errno = ENOMEM;
        return -1;
    };
    std::string s = "before";
    EXPECT_FALSE(dos::con::readline(s));
    EXPECT_EQ("", s);
    dos::reset_host_calls();
    EXPECT_FALSE(dos::con::readline(s)) << "the line stays gone";
}
