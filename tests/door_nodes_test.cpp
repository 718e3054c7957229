// Several nodes on one download area: what a caller on one node fetched
// stays, listed first, while callers on other nodes visit within --keep
// minutes; the ledger in the area says whose it is, and a ledger that is
// damaged or hostile keeps nothing it should not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "harness.h"
#include "ledger.h"

using namespace th;

namespace {

// DOOR.SYS of the node given, for a caller Jane Doe.
std::string doorsys(const std::string& node) { return th::doorsys({{4, node}, {10, "Jane Doe"}}); }

const std::string ledger_path = "/" + door::kLedgerName;

long long now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Area : Disc {
    Area() : Disc({{"FOO.ZIP", 25000}, {"BAR.ZIP", 12000}}, 41) {}
    Result visit(const std::string& input, std::vector<std::string> args) { return door(input, {std::move(args)}); }
};

}  // namespace

// Node 1 fetches FOO.ZIP, node 2 (from its DOOR.SYS) fetches BAR.ZIP an
// instant later: FOO.ZIP is still there, listed first. Node 1 again: its
// own old file goes, node 2's stays. A visit with --keep 0 clears all.
TEST(DoorNodes, two_nodes_sharing_one_area_lose_nothing_within_the_keep_time) {
    Area s;
    Result r = s.visit("foo.zip\r\r", {"--node", "1"});
    EXPECT_EQ(s.hits({"FOO.ZIP"}) + screen::end(), r.out);

    write_file(s.dir / "DOOR.SYS", doorsys("2"));
    r = s.visit("bar.zip\r\r", {s.dir / "DOOR.SYS"});
    EXPECT_EQ(s.hits({"BAR.ZIP"}) + screen::end(), r.out) << "the screen is as on one node";
    EXPECT_EQ(s.foo, read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(s.bytes["BAR.ZIP"], read_file(s.dl + "/BAR.ZIP"));
    const std::vector<std::string> both = {listing::entry("FOO.ZIP", 25000), listing::entry("BAR.ZIP", 12000)};
    EXPECT_EQ(listing::bbs(both), read_file(s.dl + "/FILES.BBS"));
    EXPECT_EQ(listing::cbs(both), read_file(s.dl + "/FILES.CBS"));
    EXPECT_EQ((std::vector<std::string>{door::kLedgerName, "BAR.ZIP", "FILES.BBS", "FILES.CBS", "FOO.ZIP"}),
              list_dir(s.dl));

    r = s.visit("\r", {"--node", "1"});
    EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), r.out);
    EXPECT_EQ((std::vector<std::string>{door::kLedgerName, "BAR.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(listing::bbs({listing::entry("BAR.ZIP", 12000)}), read_file(s.dl + "/FILES.BBS"));

    r = s.visit("\r", {"--node", "3", "--keep", "0"});
    EXPECT_EQ((std::vector<std::string>{door::kLedgerName, "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(listing::bbs({}), read_file(s.dl + "/FILES.BBS"));
}

// Without a node (no drop file, no --node) a visit spares what other nodes
// fetched but writes no ledger of its own, so a single-node BBS sees the
// area as it always was.
TEST(DoorNodes, a_visit_without_a_node_keeps_the_area_as_on_one_node) {
    Area s;
    s.visit("foo.zip\r\r", {});
    EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl));
    s.visit("bar.zip\r\r", {});
    EXPECT_EQ((std::vector<std::string>{"BAR.ZIP", "FILES.BBS", "FILES.CBS"}), list_dir(s.dl));
    EXPECT_EQ(listing::bbs({listing::entry("BAR.ZIP", 12000)}), read_file(s.dl + "/FILES.BBS"));
}

// A door killed in the middle of a copy leaves the ledger as the last
// transfer wrote it: the next node's visit still keeps that file.
TEST(DoorNodes, the_ledger_survives_a_killed_door) {
    Disc s({{"FOO.ZIP", 25000}, {"BIG.DAT", Disc::kMapOnly}}, 42);
    write_file(s.disc + "/BIG.DAT", "");
    ASSERT_EQ(0, truncate((s.disc + "/BIG.DAT").c_str(), off_t(256) << 20));
    RunOptions o;
    o.args = {"--node", "1"};
    o.out_pipe_size = 4096;
    o.keep_input_open = true;
    auto sent = std::make_shared<bool>(false);
    o.on_out = [sent](pid_t pid, const std::string& out) {
        // In the middle of BIG.DAT, once FOO.ZIP is in.
        size_t foo_done = out.find("FOO.ZIP     file size is");
        if (!*sent && foo_done != std::string::npos && out.find("10000 bytes", foo_done) != std::string::npos)
            *sent = true, kill(pid, SIGKILL);
    };
    ASSERT_EQ(128 + SIGKILL, s.door("foo.zip\rbig.dat\r", o).status);
    Result r = s.door("\r", {{"--node", "2"}});
    EXPECT_TRUE(s.foo == read_file(s.dl + "/FOO.ZIP"));
    EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000)}), read_file(s.dl + "/FILES.BBS"));
}

// Ledgers written by hand, for a visit on node 2 with FOO.ZIP (25000
// bytes) in the area: only a sound entry of another node, within the keep
// time, for that very file keeps it; a damaged ledger keeps nothing, and
// entries no transfer could have made are never listed nor kept.
TEST(DoorNodes, only_a_sound_recent_entry_of_another_node_keeps_a_file) {
    const long long t = now();
    auto line = [](const std::string& name, long long size, long long when, int node) {
        return name + " " + std::to_string(size) + " " + std::to_string(when) + " " + std::to_string(node) + "\n";
    };
    const std::string head = "shelfpull ledger 1\n";
    const std::string foo = line("FOO.ZIP", 25000, t - 60, 1);
    struct Case {
        const char* what;
        std::string ledger;
        bool kept;
        std::vector<std::string> args = {"--node", "2"};
    } cases[] = {
        {"a minute ago on node 1", head + foo, true},
        {"59 minutes ago", head + line("FOO.ZIP", 25000, t - 59 * 60, 1), true},
        {"61 minutes ago", head + line("FOO.ZIP", 25000, t - 61 * 60, 1), false},
        {"61 minutes ago, --keep 90", head + line("FOO.ZIP", 25000, t - 61 * 60, 1), true, {"--node", "2", "--keep", "90"}},
        {"a minute ago, --keep 0", head + foo, false, {"--node", "2", "--keep", "0"}},
        {"on this node", head + line("FOO.ZIP", 25000, t - 60, 2), false},
        {"in an hour to come", head + line("FOO.ZIP", 25000, t + 3600, 1), false},
        {"of another size", head + line("FOO.ZIP", 24999, t - 60, 1), false},
        {"no head", foo, false},
        {"a line of junk after it", head + foo + "junk\n", false},
        {"a field too many", head + "FOO.ZIP 25000 " + std::to_string(t - 60) + " 1 x\n", false},
        {"a negative size", head + line("FOO.ZIP", -1, t - 60, 1), false},
        {"cut short", (head + foo).substr(0, head.size() + foo.size() - 1), false},
        {"empty", "", false},
        // What no transfer makes is left out; the sound entry still counts.
        {"a path upwards", head + line("../FOO.ZIP", 25000, t - 60, 1) + foo, true},
        {"another directory", head + line("OLD\\FOO.ZIP", 25000, t - 60, 1) + foo, true},
        {"an absolute path", head + line("/etc/passwd", 25000, t - 60, 1) + foo, true},
        {"a hidden name", head + line(".keep", 4, t - 60, 1) + foo, true},
        {"a reserved name", head + line("FILES.BBS", 25000, t - 60, 1) + line("README.TXT", 6, t - 60, 1) + foo, true},
        {"lower case", head + line("foo.zip", 25000, t - 60, 1), false},
        {"terminal bytes", head + line("\x1b[2J", 25000, t - 60, 1) + foo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Area s;
        mkdirs(s.dl + "/OLD");
        write_file(s.dl + "/OLD/FOO.ZIP", "another directory's");
        write_file(s.dl + "/.keep", "hidd");
        write_file(s.dl + "/README.TXT", "readme");
        write_file(s.dl + "/FOO.ZIP", s.foo);
        write_file(s.dl + ledger_path, c.ledger);
        Result r = s.visit("\r", c.args);
        EXPECT_EQ(screen::start() + screen::prompt(true) + screen::end(), r.out);
        std::vector<std::string> want = {".keep", "FILES.BBS", "FILES.CBS", "OLD", "README.TXT", door::kLedgerName};
        if (c.kept) want.push_back("FOO.ZIP");
        std::sort(want.begin(), want.end());
        std::vector<std::string> got = list_dir(s.dl);
        std::erase(got, door::kLedgerName);
        std::erase(want, door::kLedgerName);
        EXPECT_EQ(want, got);
        std::vector<std::string> entries;
        if (c.kept) entries.push_back(listing::entry("FOO.ZIP", 25000));
        EXPECT_EQ(listing::bbs(entries), read_file(s.dl + "/FILES.BBS"));
        EXPECT_EQ(listing::cbs(entries), read_file(s.dl + "/FILES.CBS"));
        EXPECT_EQ("another directory's", read_file(s.dl + "/OLD/FOO.ZIP"));
        EXPECT_EQ("hidd", read_file(s.dl + "/.keep"));
    }
}

// Nodes and options that are no numbers, negative or huge change nothing:
// the visit runs as without them (node 0 writes no ledger, --keep stays 60).
TEST(DoorNodes, bad_nodes_and_keep_times_change_nothing) {
    const std::vector<std::vector<std::string>> bad = {
        {"--node", "x"},   {"--node", "-1"},     {"--node", "99999999999999999999"}, {"--node", ""},
        {"--keep", "x"},   {"--keep", "-5"},     {"--keep", "99999999999999999999"},
        {"--limit", "1e6"}, {"--limit", "-1"},   {"--idle", "-1"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Area s;
        Result r = s.visit("foo.zip\r\r", args);
        EXPECT_EQ(s.hits({"FOO.ZIP"}) + screen::end(), r.out);
        if (args[0] == "--node") {
            EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl));
        }
    }
    for (const char* node : {"x", "-1", "99999999999"}) {  // the same from DOOR.SYS
        SCOPED_TRACE(node);
        Area s;
        write_file(s.dir / "DOOR.SYS", doorsys(node));
        s.visit("foo.zip\r\r", {s.dir / "DOOR.SYS"});
        EXPECT_EQ((std::vector<std::string>{"FILES.BBS", "FILES.CBS", "FOO.ZIP"}), list_dir(s.dl));
    }
}

// A socket unit's instance, "N-LOCAL-REMOTE", gives its connection number.
TEST(DoorNodes, a_socket_units_instance_is_a_node) {
    Area s;
    s.visit("foo.zip\r\r", {"--node", "7-127.0.0.1:2323-127.0.0.1:50312"});
    s.visit("bar.zip\r\r", {"--node", "8-127.0.0.1:2323-127.0.0.1:50314"});
    EXPECT_EQ(listing::bbs({listing::entry("FOO.ZIP", 25000), listing::entry("BAR.ZIP", 12000)}),
              read_file(s.dl + "/FILES.BBS"));
}
