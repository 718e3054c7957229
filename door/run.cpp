// The visit: start-up, the request loop, the end.
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "config.h"
#include "discmap.h"
#include "door.h"
#include "dosio.h"
#include "sysrec.h"

namespace door {

namespace {

const char* const kHelp =
    "shelfpull: the CD-ROM download door.\n"
    "Run by the BBS with the caller on standard input and output, in the\n"
    "directory that holds cdrom.cfg, CDROM.MAP and dosdevices/. It clears the\n"
    "download directory, asks for file names, copies each one found in\n"
    "CDROM.MAP from the disc, and lists it in FILES.BBS and FILES.CBS.\n"
    "  --idle SECONDS  end the visit of a caller who sends nothing for that long\n"
    "                  at a prompt (default 600; 0 turns the limit off)\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "Other arguments are ignored.\n";

const std::string first_prompt = "------------ Enter file's full name.";
const std::string next_prompt = "------------ Enter next file name or RETURN to exit to BBS";
const std::string busy = "The CDROM door is in use by another caller, please try again later";
constexpr unsigned kIdleDefault = 600;
// Spaces that cover the rest of the searching line, which the miss overwrites.
const std::string kSearchWipe(28, ' ');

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

}  // namespace

void leave(const std::string& why) {
    closelists();
    if (!why.empty())
        sysrec::note(LOG_NOTICE, "%s", why.c_str());
    else if (dos::hangup == SIGHUP)
        sysrec::note(LOG_NOTICE, "caller hung up (SIGHUP), visit ended");
    else if (dos::hangup)
        sysrec::note(LOG_NOTICE, "visit ended by %s", dos::signame(dos::hangup));
    else
        sysrec::note(LOG_INFO, "visit ended");
    dos::con::line(dos::con::kBlankLine);
    dos::end_program(0);
}

int run(int argc, char** argv) {
    dos::startup();  // first: even --help must not die of a closed console
    dos::standard_args(argc, argv, "shelfpull", kHelp);
    sysrec::open("shelfpull");
    sysrec::note(LOG_INFO, "visit started in %s", sysrec::here().c_str());
    const unsigned idle = idle_seconds(argc, argv);
    dos::con::idle_limit(idle);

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
        dos::con::line(dos::con::kBlankLine);
        dos::con::line(dos::con::kBlankLine);
        dos::con::line(mess1);
        dos::con::readline(ffname);
        if (dos::con::timed_out()) {
            dos::con::line(dos::strf("No answer for %u second%s, returning to BBS", idle, idle == 1 ? "" : "s"));
            leave(dos::strf("caller idle for %u s, visit ended", idle));
        }
        if (ffname.empty() || dos::hangup) leave();
        dos::upcase(ffname);
        dos::con::out("Searching for file on CDROM, please wait.....\r");
        dos::con::flush();
        map::Lookup found = map::maplookup(ffname, cfg::cfgline[0]);
        if (found == map::Lookup::no_map) dos::fail("Error opening cdrom.map file", map::kMapName);
        if (found == map::Lookup::missing) {
            dos::con::line("File " + ffname + " not found" + kSearchWipe);
            sysrec::note(LOG_INFO, "not found: %s", sysrec::shown(ffname).c_str());
        } else if (reserved_name(ffname)) {
            dos::con::line("File " + ffname + " is reserved and cannot be transferred");
            sysrec::note(LOG_INFO, "refused: %s is reserved", ffname.c_str());
        } else {
            copyfile(map::hpath + ffname, ffname);
        }
        mess1 = next_prompt;
    }
}

}  // namespace door
