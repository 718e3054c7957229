// The visit: start-up, the request loop, the end.
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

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
#include "ledger.h"
#include "allowance.h"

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
    "  --keep MINUTES  spare the files that visits on other nodes fetched less\n"
    "                  than this long ago: default 60, a plain clearing at 0\n"
    "  --node N        this visit's node, when no drop file gives one\n"
    "  --limit KB      the most one visit copies, over every disc: none at 0\n"
    "  PATH            the BBS's DOOR32.SYS, DOOR.SYS or DORINFOx.DEF: the visit\n"
    "                  ends when the caller's time left runs out, copies no more\n"
    "                  than the caller's allowance for today, and talks on the\n"
    "                  socket a DOOR32.SYS hands over\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n"
    "Other arguments are ignored.\n";

const std::string first_prompt = "------------ Enter file's full name.";
const std::string next_prompt = "------------ Enter next file name or RETURN to exit to BBS";
const std::string busy = "The CDROM door is in use by another caller, please try again later";
constexpr unsigned kIdleDefault = 600;
constexpr uint64_t kKeepDefault = 60;
// A year: longer would keep a caller's files past any sense of a visit.
constexpr uint64_t kKeepMax = 366 * 24 * 60;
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
std::string started(const DropFile& drop, uint64_t node) {
    std::string s = "visit started in " + sysrec::here();
    std::string from = sysrec::peer();
    if (!from.empty()) s += ", caller " + from;
    if (!drop.node.empty())
        s += ", node " + sysrec::shown(drop.node);
    else if (node)
        s += dos::strf(", node %llu", (unsigned long long)node);
    if (!drop.user.empty()) s += ", user " + sysrec::shown(drop.user);
    return s;
}

// "--NAME VALUE": a plain number up to `max`. Anything else keeps `dflt`,
// and the record says so: a mistyped door line must change nothing.
uint64_t option(int argc, char** argv, const char* name, uint64_t dflt, uint64_t max) {
    uint64_t value = dflt;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) != 0) continue;
        std::string_view v = argv[i + 1];
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (!v.empty() && ec == std::errc() && end == v.data() + v.size() && n <= max)
            value = n;
        else
            sysrec::note(LOG_WARNING, "%s %s is not a number from 0 to %llu: ignored", name,
                         sysrec::shown(v).c_str(), (unsigned long long)max);
    }
    return value;
}

// "--node N": a number, or a socket unit's instance "N-LOCAL-REMOTE", whose
// N counts its connections. 0 when none is given; what cannot be used goes
// into `told`, for the record.
uint64_t node_option(int argc, char** argv, std::vector<std::string>& told) {
    uint64_t node = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--node") != 0) continue;
        std::string v = argv[i + 1];
        size_t dash = v.find('-');
        std::optional<unsigned> n = node_number(dash == 0 ? v : v.substr(0, dash));
        if (n)
            node = *n;
        else
            told.push_back("--node " + sysrec::shown(v) + " is no node number: ignored");
    }
    return node;
}

// DOOR32.SYS's comm type 2: the caller is on the socket it hands over.
// What the record must say when it cannot be.
std::string take_socket(const DropFile& drop) {
    if (!drop.socket || !drop.handle || dos::con::use_socket(*drop.handle)) return "";
    return dos::strf("hands over descriptor %d, which is no open stream socket: the caller is on standard input "
                     "and output", *drop.handle);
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
void out_of_time() {
    dos::con::line("Time limit reached, returning to BBS");
    leave("time limit reached, visit ended");
}

int run(int argc, char** argv) {
    dos::startup();  // first: even --help must not die of a closed console
    dos::standard_args(argc, argv, "shelfpull", kHelp);
    sysrec::open("shelfpull");
    const DropFile drop = dropfile(argc, argv);
    const std::string no_socket = take_socket(drop);
    std::vector<std::string> told;
    uint64_t node = node_option(argc, argv, told);
    if (!drop.node.empty()) node = node_number(drop.node).value_or(node);
    if (sysrec::heard()) sysrec::note(LOG_INFO, "%s", started(drop, node).c_str());
    for (const std::string& p : drop.problems)
        sysrec::note(LOG_WARNING, "drop file %s: %s", drop.path.c_str(), sysrec::shown(p).c_str());
    for (const std::string& t : told) sysrec::note(LOG_WARNING, "%s", t.c_str());
    if (!no_socket.empty())
        sysrec::note(LOG_WARNING, "drop file %s %s", drop.path.c_str(), no_socket.c_str());
    sysrec::end_with(failure_end);
    const unsigned idle = unsigned(option(argc, argv, "--idle", kIdleDefault, UINT32_MAX));
    const uint64_t keep = option(argc, argv, "--keep", kKeepDefault, kKeepMax);
    set_limits(drop.k_today, drop.k_daily, option(argc, argv, "--limit", 0, UINT64_MAX / 1024));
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
    loadledger(node, keep);
    purgearea();
    const std::vector<LedgerEntry> kept = kept_files();
    std::string mess1 = first_prompt;
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("- Get File from CDROM disk -");
    openlists();
    // What callers on other nodes may still fetch stays listed, first.
    for (const LedgerEntry& e : kept) addentry(e.name, e.size);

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
        dos::con::flush_soon();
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
                sysrec::note(LOG_NOTICE, "refused: %s would pass %s", name.c_str(), refused_by.c_str());
            }
        }
        mess1 = next_prompt;
    }
}

}  // namespace door
