// The same visit as a caller makes it: the real telnet client, driven by
// expect, against the door behind socat on the loopback address (with and
// without the client's option negotiation) and behind a real telnet server.
#include <gtest/gtest.h>

#include "connection_peer.h"

using namespace th;

namespace {

// How every caller's script starts: the client on the port it is given, and
// `want`, which exits with `code` unless `text` comes next.
const std::string kClient = R"(set timeout 60
set port [lindex $argv 0]
spawn telnet -- 127.0.0.1 $port
proc want {text code} {
    expect {
        -exact $text {}
        -exact "not found" { puts "\nMISS before: $text"; exit 10 }
        timeout { puts "\nTIMEOUT waiting for: $text"; exit $code }
        eof { puts "\nEOF waiting for: $text"; exit $code }
    }
}
)";

// Runs the script against `port`; its exit status, and all it saw in `screen`.
int call(const std::string& script, const std::string& port, std::string& screen) {
    TempDir work;
    write_file(work / "caller.exp", script);
    std::string cmd = "expect -f '" + work / "caller.exp" + "' -- " + port + " >'" + work / "screen.txt" + "' 2>&1";
    int st = std::system(cmd.c_str());
    screen = read_file(work / "screen.txt");
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Exits 0 only when every text came in its order and the door closed the line.
const std::string kCaller = kClient + R"(want "- Get File from CDROM disk -" 2
want "------------ Enter file's full name." 3
send "foo.zip\r"
want ")" + th::screen::moving().substr(0, th::screen::moving().size() - 2) + R"(" 4
want "    20000 bytes transferred" 5
want "   FOO.ZIP     file size is 25000" 6
want "File has been moved to BBS CDROM files download area #16." 7
want "------------ Enter next file name or RETURN to exit to BBS" 8
send "\r"
want "Connection closed by foreign host." 9
expect eof
exit 0
)";

enum class Peer { socat, socat_negotiating, telnetd };

struct TelnetCase {
    Peer peer;
    const char* what;
};

const TelnetCase telnet_cases[] = {
    {Peer::socat, "socat, the client on a plain port"},
    // "-PORT" makes the client negotiate as on port 23: its opening options
    // come ahead of the first name.
    {Peer::socat_negotiating, "socat, the client negotiating"},
    {Peer::telnetd, "telnetd started by systemd-socket-activate --inetd"},
};

}  // namespace

TEST(ConnectionTelnet, telnet_caller_fetches_a_file_and_finds_it_listed) {
    for (const auto& c : telnet_cases) {
        SCOPED_TRACE(c.what);
        Site s;
        mkdirs(s.disc + "/GAMES");
        std::string data = random_bytes(25000, 9);
        write_file(s.disc + "/GAMES/FOO.ZIP", data);
        s.map("*D:\\\nREADME.TXT\n*D:\\GAMES\\\nFOO.ZIP\n");

        std::unique_ptr<conn::Bbs> bbs;
        std::unique_ptr<conn::Telnetd> telnetd;
        std::string port;
        if (c.peer == Peer::telnetd) {
            telnetd = std::make_unique<conn::Telnetd>(s.dir.path());
            port = std::to_string(telnetd->port());
        } else {
            bbs = std::make_unique<conn::Bbs>(s.dir.path(), conn::Link::relay, false);
            port = (c.peer == Peer::socat_negotiating ? "-" : "") + std::to_string(bbs->port());
        }
        std::string screen;
        EXPECT_EQ(0, call(kCaller, port, screen)) << screen << (telnetd ? telnetd->log() : "");
        if (bbs) {
            EXPECT_EQ(0, bbs->wait_door());
        }

        EXPECT_EQ(data, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(conn::files_bbs({{"FOO.ZIP", 25000}}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(conn::files_cbs({{"FOO.ZIP", 25000}}), read_file(s.dl + "/FILES.CBS"));
    }
}

namespace {

// Ctrl-C in the middle of a large copy. The client sends the interrupt and a
// timing mark and shows nothing until the mark is answered; a door that
// answers only at its next prompt would leave the screen frozen for the
// whole copy. Exits 0 when the line closed with the copy stopped.
const std::string kInterrupter = kClient + R"(want "------------ Enter file's full name." 2
send "big.dat\r"
want "    10000 bytes transferred" 3
send "\003"
expect {
    -exact "file size is" { puts "\nTHE COPY WENT ON"; exit 4 }
    -exact "Connection closed by foreign host." {}
    timeout { puts "\nTIMEOUT: the screen froze"; exit 5 }
    eof { puts "\nEOF without the client's closing line"; exit 6 }
}
expect eof
exit 0
)";

}  // namespace

TEST(ConnectionTelnet, ctrl_c_from_the_telnet_client_mid_copy_ends_the_visit_on_screen) {
    Site s;
    write_file(s.disc + "/BIG.DAT", "");
    ASSERT_EQ(0, truncate((s.disc + "/BIG.DAT").c_str(), off_t(1) << 30));
    s.map("*D:\\\nBIG.DAT\n");
    conn::Bbs bbs(s.dir.path(), conn::Link::relay, false);
    std::string screen;
    EXPECT_EQ(0, call(kInterrupter, std::to_string(bbs.port()), screen)) << screen;
    EXPECT_EQ(0, bbs.wait_door());
    // After the mark the caller sees the visit's closing line, then the client's own.
    size_t closed = screen.find("Connection closed by foreign host.");
    ASSERT_NE(std::string::npos, closed) << screen;
    ASSERT_GE(closed, 3u);
    EXPECT_EQ(" \r\n", screen.substr(closed - 3, 3)) << testing::PrintToString(screen.substr(closed > 60 ? closed - 60 : 0));
    EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(conn::files_bbs({}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(conn::files_cbs({}), read_file(s.dl + "/FILES.CBS"));
}
