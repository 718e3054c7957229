// Drop files as BBS packages write them: which file a path names, and what
// the door takes from it (node, user, time left). What a real door run
// shows of them is tested with the record and the time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dropfile.h"

namespace {

using door::DropKind;

// Every string gets the line end, the last one too, so a text built here never stops in the middle
// of a line.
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
    // In seconds whatever unit the file uses. nullopt means no usable number (line absent, "-5",
    // "4x", or twenty nines, which overflow 64 bits), while 0 is a real answer: no time left.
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
        // Fatal, since the parse below relies on this kind; a mismatch ends the test and the later
        // rows do not run.
        ASSERT_EQ(c.kind, door::drop_kind(c.name)) << c.name;
        // The name goes in with the text because the same dorinfo text must give node "1" or "B"
        // depending on it.
        door::DropFile d = door::parse_dropfile(c.kind, c.name, c.text);
        EXPECT_EQ(c.node, d.node) << c.name;
        EXPECT_EQ(c.user, d.user) << c.name;
        EXPECT_EQ(c.left, d.seconds_left) << c.name;
    }
}

TEST(DropFile, other_arguments_are_no_drop_file) {
    // The whole file name has to match, so an added ".bak" fails, and DORINFO takes exactly one
    // letter or digit: none, "10" and "_" are all refused.
    for (const char* a : {"3", "--idle", "DOOR32.SYS.bak", "DOOR.TXT", "DORINFO.DEF", "DORINFO10.DEF", "DORINFO_.DEF",
                          "CHAIN.TXT", ""})
        EXPECT_EQ(DropKind::none, door::drop_kind(a)) << a;
}

TEST(DropFile, a_missing_or_unreadable_one_tells_nothing) {
    char prog[] = "shelfpull", fifo_arg[] = "/tmp/shelf-dropfile-fifo/DOOR.SYS", gone[] = "/nonexistent/DOOR32.SYS";
    ::mkdir("/tmp/shelf-dropfile-fifo", 0700);
    ::unlink(fifo_arg);
    // mkfifo fails if the path exists, hence the unlink before it for a leftover of an earlier
    // run.
    ASSERT_EQ(0, ::mkfifo(fifo_arg, 0600));
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    for (char* arg : {gone, fifo_arg}) {  // a FIFO must not block the door
        char* argv[] = {prog, arg, nullptr};
        door::DropFile d = door::dropfile(2, argv);
        // The path is still reported when nothing could be read from it.
        EXPECT_EQ(arg, d.path);
        EXPECT_EQ("", d.user);
        EXPECT_FALSE(d.seconds_left);
    }
    ::unlink(fifo_arg);
    ::rmdir("/tmp/shelf-dropfile-fifo");
}
