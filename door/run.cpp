// The visit: start-up, the request loop, the end.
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
    "Arguments other than --help and --version are ignored.\n";

const std::string first_prompt = "------------ Enter file's full name.";
const std::string next_prompt = "------------ Enter next file name or RETURN to exit to BBS";
const std::string blank = " ";

}  // namespace

void leave() {
    closelists();
    if (dos::hangup == SIGHUP)
        sysrec::note(LOG_NOTICE, "caller hung up (SIGHUP), visit ended");
    else if (dos::hangup)
        sysrec::note(LOG_NOTICE, "visit ended by %s", dos::signame(dos::hangup));
    else
        sysrec::note(LOG_INFO, "visit ended");
    dos::con::line(blank);
    dos::end_program(0);
}

int run(int argc, char** argv) {
    dos::startup();  // first: even --help must not die of a closed console
    dos::standard_args(argc, argv, "shelfpull", kHelp);
    sysrec::open("shelfpull");
    sysrec::note(LOG_INFO, "visit started in %s", sysrec::here().c_str());

    cfg::loadcfg();
    // An empty download path would purge the current drive's root.
    if (cfg::cfgline.size() < 2) {
        dos::con::line("CDROM.CFG names no download directory");
        sysrec::note(LOG_ERR, "CDROM.CFG names no download directory");
        dos::end_program(0);
    }
    purgearea();
    std::string mess1 = first_prompt;
    dos::con::line(blank);
    dos::con::line("- Get File from CDROM disk -");
    openlists();

    std::string ffname;
    for (;;) {
        dos::con::line(blank);
        dos::con::line(blank);
        dos::con::line(mess1);
        dos::con::readline(ffname);
        if (ffname.empty() || dos::hangup) leave();
        dos::upcase(ffname);
        dos::con::out("Searching for file on CDROM, please wait.....\r");
        dos::con::flush();
        map::Lookup found = map::maplookup(ffname, cfg::cfgline[0]);
        if (found == map::Lookup::no_map) {
            dos::con::line("Error opening cdrom.map file");
            sysrec::note(LOG_ERR, "Error opening cdrom.map file");
            dos::end_program(0);
        }
        if (found == map::Lookup::missing) {
            dos::con::line("File " + ffname + " not found" + std::string(28, ' '));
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
