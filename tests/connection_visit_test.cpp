// Whole visits over real connections: socat hands a loopback TCP caller to the
// door as a socket, through a relay, or on a pseudo-terminal, and the caller's
// Enter key comes as CR, CR NUL or CR LF. A raw pseudo-terminal echoes
// nothing, so there the door echoes each line as it is typed.
#include <gtest/gtest.h>

#include "connection_peer.h"

using namespace th;
using conn::Link;

namespace {

struct VisitCase {
    Link link;
    std::string enter;
    const char* enter_name;
};

const VisitCase visit_cases[] = {
    {Link::socket, "\r", "CR"},  {Link::socket, std::string("\r\0", 2), "CR NUL"}, {Link::socket, "\r\n", "CR LF"},
    {Link::relay, "\r", "CR"},   {Link::relay, std::string("\r\0", 2), "CR NUL"},  {Link::relay, "\r\n", "CR LF"},
    {Link::pty, "\r", "CR"},     {Link::pty, std::string("\r\0", 2), "CR NUL"},    {Link::pty, "\r\n", "CR LF"},
};

}  // namespace

TEST(ConnectionVisit, prompt_comes_unasked_fetch_lists_and_line_closes_at_the_end) {
    for (const auto& c : visit_cases) {
        SCOPED_TRACE(std::string(conn::link_name(c.link)) + ", Enter as " + c.enter_name);
        Site s;
        mkdirs(s.disc + "/GAMES");
        std::string data = random_bytes(25000, 7);
        write_file(s.disc + "/GAMES/FOO.ZIP", data);
        s.map("*D:\\\nREADME.TXT\n*D:\\GAMES\\\nFOO.ZIP\n");

        conn::Bbs bbs(s.dir.path(), c.link);
        conn::Caller caller(bbs.take_caller());
        // Nothing has been sent yet: the title and first prompt must come on their own.
        ASSERT_TRUE(caller.read_until(screen::prompt(true)));
        EXPECT_EQ(screen::start() + screen::prompt(true), caller.got);

        caller.send("foo.zip" + c.enter);
        ASSERT_TRUE(caller.read_until(screen::prompt(false)));
        caller.send(c.enter);
        EXPECT_TRUE(caller.read_to_end()) << "the line stayed open after the visit";
        const std::string echo = c.link == Link::pty ? "foo.zip\r\n" : "", enter = c.link == Link::pty ? "\r\n" : "";
        EXPECT_EQ(screen::start() + screen::prompt(true) + echo + screen::transfer("FOO.ZIP", 25000) +
                      screen::prompt(false) + enter + screen::end(),
                  caller.got);
        EXPECT_EQ(0, bbs.wait_door());

        EXPECT_EQ(data, read_file(s.dl + "/FOO.ZIP"));
        EXPECT_EQ(conn::files_bbs({{"FOO.ZIP", 25000}}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(conn::files_cbs({{"FOO.ZIP", 25000}}), read_file(s.dl + "/FILES.CBS"));
    }
}

// A telnet client on a BBS's raw terminal: it echoes for itself, so once its
// first command has come the door echoes nothing, from that line on.
TEST(ConnectionVisit, a_telnet_client_on_a_raw_terminal_gets_no_echo) {
    Site s;
    mkdirs(s.disc + "/GAMES");
    write_file(s.disc + "/GAMES/FOO.ZIP", random_bytes(25000, 7));
    s.map("*D:\\\n*D:\\GAMES\\\nFOO.ZIP\n");
    conn::Bbs bbs(s.dir.path(), Link::pty);
    conn::Caller caller(bbs.take_caller());
    ASSERT_TRUE(caller.read_until(screen::prompt(true)));
    caller.send("\xff\xfd\x01" "foo.zip\r\n");  // DO ECHO, then the name
    ASSERT_TRUE(caller.read_until(screen::prompt(false)));
    caller.send("\r\n");
    EXPECT_TRUE(caller.read_to_end());
    EXPECT_EQ(screen::start() + screen::prompt(true) + "\xff\xfc\x01" + screen::transfer("FOO.ZIP", 25000) +
                  screen::prompt(false) + screen::end(),
              caller.got);
    EXPECT_EQ(0, bbs.wait_door());
}
