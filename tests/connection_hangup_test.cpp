// A caller who hangs up in the middle of a large transfer. When the BBS then
// signals the door (or socat does, or the terminal's hang-up does), the copy
// stops, its partial file goes, the listings get their closing lines, and the
// door ends with status 0. Without a signal the copy runs to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "connection_peer.h"

using namespace th;
using conn::Link;

namespace {

constexpr uint64_t kHuge = uint64_t(1) << 30;  // sparse; only the part copied before the hang-up is written

// A visit site with a small file and a large sparse one on the disc.
struct BigSite : Site {
    std::string small = random_bytes(25000, 3);
    explicit BigSite(uint64_t big_size) {
        write_file(disc + "/SMALL.ZIP", small);
        write_file(disc + "/BIG.DAT", random_bytes(65536, 4));
        if (truncate((disc + "/BIG.DAT").c_str(), off_t(big_size)) != 0) throw std::runtime_error("truncate");
        map("*D:\\\nSMALL.ZIP\nBIG.DAT\n");
    }
};

// Fetches SMALL.ZIP, asks for BIG.DAT and reads until its count has started
// moving; the caller then stops reading, which soon holds the copy up.
void start_big_copy(conn::Caller& caller) {
    ASSERT_TRUE(caller.read_until(screen::prompt(true)));
    caller.send("small.zip\r\n");
    ASSERT_TRUE(caller.read_until(screen::prompt(false)));
    size_t asked = caller.got.size();
    caller.send("big.dat\r\n");
    ASSERT_TRUE(caller.read_until("    10000 bytes transferred\r", asked));
    EXPECT_EQ(std::string::npos, caller.got.find("BIG.DAT     file size is")) << "the count came only after the copy";
}

struct HangupCase {
    Link link;
    int bbs_signal;  // 0: the BBS sends nothing itself
    const char* who_signals;
};

const HangupCase hangup_cases[] = {
    {Link::socket, SIGHUP, "the BBS sends SIGHUP"},
    {Link::socket, SIGTERM, "the BBS sends SIGTERM"},
    {Link::relay, 0, "socat sends SIGTERM"},
    {Link::relay, SIGHUP, "socat sends SIGTERM, the BBS SIGHUP"},
    {Link::pty, 0, "the terminal hangs up (SIGHUP), socat sends SIGTERM"},
};

}  // namespace

TEST(ConnectionHangup, signal_after_hang_up_mid_copy_leaves_no_partial_file_and_whole_listings) {
    for (const auto& c : hangup_cases) {
        SCOPED_TRACE(std::string(conn::link_name(c.link)) + ": " + c.who_signals);
        BigSite s(kHuge);
        conn::Bbs bbs(s.dir.path(), c.link);
        conn::Caller caller(bbs.take_caller());
        start_big_copy(caller);

        // Frozen, so that the copy cannot run on between the hang-up and the signal.
        bbs.freeze();
        caller.hang_up();
        // socat ends on the hang-up (with an error, as data was still on its way).
        if (c.link != Link::socket) bbs.wait_socat();
        if (c.bbs_signal) bbs.signal(c.bbs_signal);
        bbs.thaw();
        EXPECT_EQ(0, bbs.wait_door());

        EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS", "SMALL.ZIP"}), list_dir(s.dl));
        EXPECT_EQ(s.small, read_file(s.dl + "/SMALL.ZIP"));
        EXPECT_EQ(conn::files_bbs({{"SMALL.ZIP", 25000}}), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(conn::files_cbs({{"SMALL.ZIP", 25000}}), read_file(s.dl + "/FILES.CBS"));
    }
}

TEST(ConnectionHangup, hang_up_without_signal_finishes_the_copy_then_ends_at_the_next_prompt) {
    const uint64_t size = 64u << 20;
    BigSite s(size);
    conn::Bbs bbs(s.dir.path(), Link::socket);
    conn::Caller caller(bbs.take_caller());
    start_big_copy(caller);
    caller.hang_up();
    EXPECT_EQ(0, bbs.wait_door());

    std::string want = read_file(s.disc + "/BIG.DAT");
    std::string got = read_file(s.dl + "/BIG.DAT");
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "BIG.DAT differs from the disc's";
    EXPECT_EQ(conn::files_bbs({{"SMALL.ZIP", 25000}, {"BIG.DAT", size}}), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(conn::files_cbs({{"SMALL.ZIP", 25000}, {"BIG.DAT", size}}), read_file(s.dl + "/FILES.CBS"));
}
