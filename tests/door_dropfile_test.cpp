// Drop files as BBS packages write them: which file a path names, and what
// the door takes from it (node, user, time left). What a real door run
// shows of them is tested with the record and the time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dropfile.h"

namespace {

using door::DropKind;

// Ends each line, the last included, with the given ending. An empty string still makes a line, so
// later fields keep their line numbers.
std::string lines(std::initializer_list<const char*> ls, const char* end = "\r\n") {
    std::string s;
    for (const char* l : ls) s += std::string(l) + end;
    return s;
}

const std::string door32 = lines({"2", "5", "38400", "ExampleBBS 1.0", "17", "John Smith", "Sparky", "20", "45",
                                   "1", "3"});
// DOOR.SYS: 4 the node, 10 the name, 18 seconds left.
const std::string doorsys = lines({"COM0:", "38400", "8", "2", "38400", "Y", "Y", "Y", "Y", "Jane Doe",
                                   "Springfield", "555-1234", "555-1234", "secret", "30", "12", "01/01/99",
                                   "2700", "45"});
const std::string dorinfo = lines({"My BBS", "SYSOP", "NAME", "COM0", "38400 BAUD,N,8,1", "0", "JOE", "BLOW",
                                   "Nowhere", "1", "30", "25"});

struct DropCase {
    const char* name;
    std::string text;
    DropKind kind;
    const char* node;
    const char* user;
    // No value means the file gave no usable time; 0 means it gave one and nothing is left. The
    // two must not be merged.
    std::optional<uint64_t> left;
};

}  // namespace

TEST(DropFile, what_each_kind_gives) {
    const DropCase cases[] = {
        {"DOOR32.SYS", door32, DropKind::door32, "3", "Sparky", 45 * 60},
        {"/bbs/node3/door32.sys", door32, DropKind::door32, "3", "Sparky", 45 * 60},
        {"DOOR32.SYS", lines({"2", "5", "38400", "X", "17", "John Smith", "", "20", "45"}, "\n"),
         DropKind::door32, "", "John Smith", 45 * 60},  // no handle: the real name; LF line ends
        {"DOOR.SYS", doorsys, DropKind::doorsys, "2", "Jane Doe", 2700},
        {"DORINFO1.DEF", dorinfo, DropKind::dorinfo, "1", "JOE BLOW", 25 * 60},
        {"dorinfoB.def", dorinfo, DropKind::dorinfo, "B", "JOE BLOW", 25 * 60},
        {"DOOR.SYS", lines({"COM0:", "38400"}), DropKind::doorsys, "", "", std::nullopt},  // cut short
        {"DOOR.SYS", std::string(), DropKind::doorsys, "", "", std::nullopt},
        {"DOOR32.SYS", lines({"", "", "", "", "", "", "", "", "-5"}), DropKind::door32, "", "", std::nullopt},
        {"DOOR32.SYS", lines({"", "", "", "", "", "", "", "", "4x"}), DropKind::door32, "", "", std::nullopt},
        {"DOOR32.SYS", lines({"", "", "", "", "", "", "", "", "99999999999999999999"}), DropKind::door32, "", "",
         std::nullopt},
        {"DOOR32.SYS", lines({"", "", "", "", "", "", "", "", " 7 "}), DropKind::door32, "", "", 7 * 60},
        {"DOOR32.SYS", lines({"", "", "", "", "", "", "", "", "0"}), DropKind::door32, "", "", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.kind, door::drop_kind(c.name)) << c.name;
        // The text is handed over directly, so the path need not exist; the name still matters for
        // the node of a DORINFO file.
        door::DropFile d = door::parse_dropfile(c.kind, c.name, c.text);
        EXPECT_EQ(c.node, d.node) << c.name;
        EXPECT_EQ(c.user, d.user) << c.name;
        EXPECT_EQ(c.left, d.seconds_left) << c.name;
    }
}

TEST(DropFile, other_arguments_are_no_drop_file) {
    // Near misses: a further extension is refused, and DORINFO must be followed by exactly one
    // letter or digit, so none, two or an underscore fail.
    for (const char* a : {"3", "--idle", "DOOR32.SYS.bak", "DOOR.TXT", "DORINFO.DEF", "DORINFO10.DEF", "DORINFO_.DEF",
                          "CHAIN.TXT", ""})
        EXPECT_EQ(DropKind::none, door::drop_kind(a)) << a;
}

TEST(DropFile, a_missing_or_unreadable_one_tells_nothing) {
    char prog[] = "shelfpull", fifo_arg[] = "/tmp/shelf-dropfile-fifo/DOOR.SYS", gone[] = "/nonexistent/DOOR32.SYS";
    ::mkdir("/tmp/shelf-dropfile-fifo", 0700);
    ::unlink(fifo_arg);
    // Fails if the path still exists, which is why a leftover from an earlier run is unlinked
    // first.
    ASSERT_EQ(0, ::mkfifo(fifo_arg, 0600));
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang here
    // instead of failing the test.
    for (char* arg : {gone, fifo_arg}) {  // a FIFO must not block the door
        char* argv[] = {prog, arg, nullptr};
        door::DropFile d = door::dropfile(2, argv);
        EXPECT_EQ(arg, d.path);
        EXPECT_EQ("", d.user);
        EXPECT_FALSE(d.seconds_left);
    }
    ::unlink(fifo_arg);
    ::rmdir("/tmp/shelf-dropfile-fifo");
}

// What a drop file says of the caller's allowance and line, and what of it
// cannot be used: DOOR.SYS lines 30 and 31, DOOR32.SYS lines 1 and 2, a
// node that is no number.
TEST(DropFile, allowance_handle_and_what_cannot_be_used) {
    // Builds n lines counted from 1, with "0" wherever the map has no entry. {{4, "two"}} with n =
    // 52 gives three zeros, "two" and 48 zeros. An n of 29 stops just short of the allowance
    // lines.
    auto numbered = [](std::map<int, std::string> ls, int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += (ls.count(i) ? ls[i] : std::string("0")) + "\r\n";
        return s;
    };
    struct Case {
        DropKind kind;
        std::string text;
        // Both or neither: one bad count also drops the good one beside it. The filler zeros are
        // valid counts, so untouched 52-line rows expect 0, not an empty value.
        std::optional<uint64_t> k_today, k_daily;
        bool socket;
        std::optional<int> handle;
        std::vector<std::string> problems;
    } cases[] = {
        {DropKind::doorsys, numbered({{30, "120"}, {31, "9999"}}, 52), 120, 9999, false, {}, {}},
        {DropKind::doorsys, numbered({{30, "x"}, {31, "9999"}}, 52), {}, {}, false, {}, {"lines 30 and 31 are no counts of K"}},
        {DropKind::doorsys, numbered({{30, "1"}, {31, "-1"}}, 52), {}, {}, false, {}, {"lines 30 and 31 are no counts of K"}},
        {DropKind::doorsys, numbered({}, 29), {}, {}, false, {}, {}},  // too short to say
        {DropKind::doorsys, numbered({{4, "two"}}, 52), 0, 0, false, {}, {"line 4 is no node number"}},
        {DropKind::doorsys, numbered({{4, "70000"}}, 52), 0, 0, false, {}, {"line 4 is no node number"}},
        {DropKind::door32, numbered({{1, "2"}, {2, "7"}}, 11), {}, {}, true, 7, {}},
        {DropKind::door32, numbered({{1, "2"}, {2, "x"}}, 11), {}, {}, true, {}, {"line 2 is no descriptor number"}},
        {DropKind::door32, numbered({{1, "2"}, {2, "99999999999"}}, 11), {}, {}, true, {}, {"line 2 is no descriptor number"}},
        {DropKind::door32, numbered({{1, "0"}, {2, "x"}}, 11), {}, {}, false, {}, {}},  // a local caller: no handle needed
        {DropKind::door32, numbered({{1, "2"}, {2, "7"}, {11, "3; rm"}}, 11), {}, {}, true, 7, {"line 11 is no node number"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        door::DropFile d = door::parse_dropfile(c.kind, c.kind == DropKind::door32 ? "DOOR32.SYS" : "DOOR.SYS", c.text);
        EXPECT_EQ(c.k_today, d.k_today);
        EXPECT_EQ(c.k_daily, d.k_daily);
        EXPECT_EQ(c.socket, d.socket);
        EXPECT_EQ(c.handle, d.handle);
        EXPECT_EQ(c.problems, d.problems);
        // A refused node must not be passed on in part: "3; rm" gives an empty node, not "3". Only
        // the first problem is looked at, so a row listing a node problem second would skip this
        // check.
        if (!c.problems.empty() && c.problems[0].find("node") != std::string::npos) {
            EXPECT_EQ("", d.node);
        }
    }
}
