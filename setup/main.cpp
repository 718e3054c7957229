// shelfconf: asks for the CD-ROM drive and the download directory and
// writes them as the one line of cdrom.cfg.
#include "formats/config.h"
#include "dos/dosio.h"
#include "dos/dosname.h"
#include "host/console.h"
#include "host/program.h"
#include "host/sysrec.h"

namespace {

const char* const kHelp =
    "shelfconf: sets up cdrom.cfg.\n"
    "Asks for the letter of the CD-ROM drive and for the download directory\n"
    "of the BBS's CD-ROM file area, and writes both as cdrom.cfg in the\n"
    "current directory, where shelfscan and shelfpull read it.\n"
    "Arguments other than -h, --help and --version are ignored.\n";

constexpr size_t kMaxPath = 99;  // with the letter, a line of at most 100

int setup() {
    std::string idat, outline;
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("- Configuration setup for the CDROM disk system -");
    dos::con::line(dos::con::kBlankLine);
    dos::con::out("Type letter of CDROM drive: ");
    // An ended input is an empty answer, never the previous one.
    dos::con::readline(idat, 1);
    dos::con::line(dos::con::kBlankLine);
    outline = idat;
    dos::con::line("Type path of subdirtory to place transferred files from the CDROM disk:");
    dos::con::readline(idat, kMaxPath);
    outline += idat;
    dos::upcase(outline);
    // A signal's empty answer is no answer: the configuration stays as it was.
    if (dos::hangup) {
        sysrec::note(LOG_NOTICE, "ended by %s; cdrom.cfg not written", dos::signame(dos::hangup));
        return 0;
    }
    switch (cfg::savecfg(outline)) {
    case cfg::SaveResult::cannot_create:
        dos::fail("Error opening output file", cfg::kCfgName);
    case cfg::SaveResult::write_failed:
        // No message on the screen, as ever; the record names the file as a failure's does.
        sysrec::note(LOG_ERR, "Error writing output file %s", dos::host_path(cfg::kCfgName).c_str());
        return 255;
    case cfg::SaveResult::ok:
        break;
    }
    sysrec::note(LOG_INFO, "cdrom.cfg written in %s: %s", sysrec::here().c_str(), sysrec::shown(outline, kMaxPath + 1).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    dos::startup();
    dos::standard_args(argc, argv, "shelfconf", kHelp);
    sysrec::open("shelfconf");
    dos::end_program(setup());
}
