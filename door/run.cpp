// The visit: start-up, the request loop, the end.
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "formats/config.h"
#include "formats/discmap.h"
#include "door.h"
#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "dropfile.h"
#include "find.h"
#include "host/sysrec.h"

namespace door {

namespace {

const char* const kHelp =
    "shelfpull: the CD-ROM download door.\n"
    "Run by the BBS with the caller on standard input and output, in the\n"
    "directory that holds cdrom.cfg, CDROM.MAP and dosdevices/. It clears the\n"
    "download directory, asks for file names, copies each one found in\n"
    "CDROM.MAP from the disc, and lists it in FILES.BBS and FILES.CBS.\n"
    "  --idle SECONDS  end the visit of a caller who sends nothing at a prompt,\n"
    "                  or takes in none of the door's output, for that long, so\n"
    "                  that no silent line holds the door: default 600, none at 0\n"
    "  --find          let callers find files: an answer with * or ? lists the\n"
    "                  names that match it, and a name with its directory\n"
    "                  (UTILS\\PKZIP.EXE) fetches it from that directory\n"
    "  PATH            the BBS's DOOR32.SYS, DOOR.SYS or DORINFOx.DEF: the visit\n"
    "                  ends when the caller's time left runs out\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n"
    "Other arguments are ignored.\n";

const std::string first_prompt = "------------ Enter file's full name.";
const std::string next_prompt = "------------ Enter next file name or RETURN to exit to BBS";
const std::string busy = "The CDROM door is in use by another caller, please try again later";
constexpr unsigned kIdleDefault = 600;
// Spaces that cover the rest of the searching line, which the miss overwrites.
const std::string kSearchWipe(28, ' ');

// A caller may miss as often as they like; the record names the first
// misses and counts the rest, so that its size stays bounded.
constexpr uint64_t kMissesNamed = 100;

// What the visit's last record sums up.
struct Totals {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint64_t files = 0, bytes = 0, misses = 0;
} totals;

// "after 42 s: 2 files, 50000 bytes, 3 misses", which every end record of
// a visit carries, a failure's too.
std::string summed() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - totals.start);
    std::string s = dos::strf("after %lld s: %llu file%s, %llu bytes, %llu miss%s", (long long)secs.count(),
                              (unsigned long long)totals.files, totals.files == 1 ? "" : "s",
                              (unsigned long long)totals.bytes, (unsigned long long)totals.misses,
                              totals.misses == 1 ? "" : "es");
    if (totals.misses > kMissesNamed)
        s += dos::strf(" (%llu not named)", (unsigned long long)(totals.misses - kMissesNamed));
    return s;
}

std::string failure_end() { return ", visit ended " + summed(); }

// Counts a miss (not found, reserved, past the limit); true while it is one
// of those the record still names.
bool named_miss() { return ++totals.misses <= kMissesNamed; }

// "visit started in DIR, caller ADDR, node N, user NAME", each part when known.
std::string started(const DropFile& drop) {
    std::string s = "visit started in " + sysrec::here();
    std::string from = sysrec::peer();
    if (!from.empty()) s += ", caller " + from;
    if (!drop.node.empty()) s += ", node " + sysrec::shown(drop.node);
    if (!drop.user.empty()) s += ", user " + sysrec::shown(drop.user);
    return s;
}

// "--idle SECONDS". A value that is not a plain number of seconds keeps the
// default: a mistyped door line must not leave the door held for ever.
unsigned idle_seconds(int argc, char** argv) {
    unsigned idle = kIdleDefault;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--idle") != 0) continue;
        std::string_view v = argv[i + 1];
        unsigned n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && end == v.data() + v.size()) idle = n;
    }
    return idle;
}

bool has_arg(int argc, char** argv, const char* arg) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], arg) == 0) return true;
    return false;
}

}  // namespace

void leave(const std::string& why) {
    closelists();
    if (!why.empty())
        sysrec::note(LOG_NOTICE, "%s %s", why.c_str(), summed().c_str());
    else if (dos::hangup == SIGHUP)
        sysrec::note(LOG_NOTICE, "caller hung up (SIGHUP), visit ended %s", summed().c_str());
    else if (dos::hangup)
        sysrec::note(LOG_NOTICE, "visit ended by %s %s", dos::signame(dos::hangup), summed().c_str());
    else
        sysrec::note(LOG_INFO, "visit ended %s", summed().c_str());
    dos::con::line(dos::con::kBlankLine);
    dos::end_program(0);
}

// The BBS's time for this caller has run out.
[[noreturn]] static void out_of_time() {
    dos::con::line("Time limit reached, returning to BBS");
    leave("time limit reached, visit ended");
}

int run(int argc, char** argv) {
    dos::startup();  // first: even --help must not die of a closed console
    dos::standard_args(argc, argv, "shelfpull", kHelp);
    sysrec::open("shelfpull");
    const DropFile drop = dropfile(argc, argv);
    sysrec::note(LOG_INFO, "%s", started(drop).c_str());
    sysrec::end_with(failure_end);
    const unsigned idle = idle_seconds(argc, argv);
    // Off unless the sysop asks: the dialog stays as callers have always known it.
    const bool find = has_arg(argc, argv, "--find");
    dos::con::idle_limit(idle);
    dos::con::catch_suspend();
    if (drop.seconds_left) dos::con::time_limit(*drop.seconds_left);

    cfg::loadcfg();
    // An empty download path would purge the current drive's root.
    if (cfg::cfgline.size() < 2) dos::fail("CDROM.CFG names no download directory", cfg::kCfgName);
    // One visit at a time: a second would purge the first one's files. The
    // lock goes with the process, however it ends. A missing directory takes
    // the usual path to its message.
    std::unique_ptr<dos::DirLock> lock;
    if (dos::lockdir(cfg::datapath, lock) == dos::Locked::busy) {
        dos::con::line(busy);
        sysrec::note(LOG_NOTICE, "visit refused: download directory in use, visit ended");
        dos::end_program(0);
    }
    purgearea();
    std::string mess1 = first_prompt;
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("- Get File from CDROM disk -");
    openlists();

    std::string ffname;
    for (;;) {
        // A copy that ran past the time limit has finished: no prompt follows it.
        if (dos::con::time_up()) out_of_time();
        dos::con::line(dos::con::kBlankLine);
        dos::con::line(dos::con::kBlankLine);
        dos::con::line(mess1);
        dos::close_discs();
        dos::con::readline(ffname);
        if (dos::con::timed_out()) {
            dos::con::line(dos::strf("No answer for %u second%s, returning to BBS", idle, idle == 1 ? "" : "s"));
            leave(dos::strf("caller idle for %u s, visit ended", idle));
        }
        if (!dos::hangup && dos::con::time_up()) out_of_time();
        if (ffname.empty() || dos::hangup) leave();
        dos::upcase(ffname);
        dos::con::out("Searching for file on CDROM, please wait.....\r");
        dos::con::flush();
        if (find && is_pattern(ffname)) {
            list_matches(ffname);
            mess1 = next_prompt;
            continue;
        }
        // A name with its directory fetches under its plain name.
        std::string name = ffname;
        map::Lookup found = find && has_directory(ffname) ? find_in_directory(ffname, name)
                                                          : map::maplookup(ffname, cfg::cfgline[0]);
        if (found == map::Lookup::no_map) dos::fail("Error opening cdrom.map file", map::kMapName);
        if (found == map::Lookup::missing) {
            dos::con::line("File " + ffname + " not found" + kSearchWipe);
            if (named_miss()) sysrec::note(LOG_INFO, "not found: %s", sysrec::shown(ffname).c_str());
        } else if (reserved_name(name)) {
            dos::con::line("File " + name + " is reserved and cannot be transferred");
            if (named_miss()) sysrec::note(LOG_INFO, "refused: %s is reserved", name.c_str());
        } else {
            std::optional<uint64_t> copied = copyfile(map::hpath + name, name);
            if (copied) {
                totals.bytes += *copied;
                ++totals.files;
            } else if (named_miss()) {
                sysrec::note(LOG_NOTICE, "refused: %s would pass the download limit of this visit", name.c_str());
            }
        }
        mess1 = next_prompt;
    }
}

}  // namespace door
