// A caller behind socat who sends and sends and reads nothing: telnet
// requests, each of which wants a reply, or names that miss, each of which
// gets a line. The door's output stops; after the idle limit the visit ends
// as after a hang-up, and the next caller is served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "connection_peer.h"

using namespace th;
using conn::Link;
using namespace std::chrono_literals;

namespace {

// Whether the process has ended (or is a zombie) within `seconds`.
bool gone_within(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        char st = conn::proc_state(pid);
        if (st == '?' || st == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct FloodCase {
    Link link;
    std::string flood;
    const char* what;
};

}  // namespace

TEST(ConnectionFlood, a_caller_who_floods_and_reads_nothing_is_ended_by_the_idle_limit) {
    const FloodCase cases[] = {
        {Link::socket, "\xff\xfd\x01", "IAC DO ECHO on the accepted socket"},
        {Link::relay, "\xff\xfd\x01", "IAC DO ECHO through socat"},
        {Link::socket, "X\r", "misses on the accepted socket"},
        {Link::relay, "X\r", "misses through socat"},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.what);
        Disc s({{"FOO.ZIP", 25000}});
        {
            conn::Bbs bbs(s.dir.path(), c.link, true, "--idle 2");
            int fd = bbs.take_caller();
            pid_t door = bbs.door();
            std::atomic<bool> done{false};
            std::thread flood([&] {
                std::string chunk;
                while (chunk.size() < 4096) chunk += c.flood;
                while (!done && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                }
            });
            bool gone = gone_within(door, 30);
            done = true;
            shutdown(fd, SHUT_RDWR);  // the flood's send returns
            flood.join();
            ::close(fd);
            ASSERT_TRUE(gone) << "the door still waits on the caller";
            EXPECT_EQ(0, bbs.wait_door());
        }
        EXPECT_EQ(std::vector<std::string>({"FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
        EXPECT_EQ(conn::files_bbs({}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(conn::files_cbs({}), read_file(s.dl + "/FILES.CBS"));

        // The next caller finds the door free.
        conn::Bbs next(s.dir.path(), c.link, true, "--idle 2");
        conn::Caller caller(next.take_caller());
        ASSERT_TRUE(caller.read_until(screen::prompt(true)));
        caller.send("foo.zip\r\n");
        ASSERT_TRUE(caller.read_until(screen::prompt(false)));
        caller.send("\r\n");
        EXPECT_TRUE(caller.read_to_end());
        EXPECT_EQ(0, next.wait_door());
        EXPECT_EQ(s.hits({"FOO.ZIP"}) + screen::end(), caller.got);
        EXPECT_EQ(conn::files_bbs({{"FOO.ZIP", 25000}}), read_file(s.dl + "/FILES.BBS"));
    }
}
