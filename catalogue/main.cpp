// shelflist: writes DESCRIPT.ZIP, the catalogue of the files CDROM.MAP names.
#include "host/program.h"
#include "host/sysrec.h"
#include "list.h"

namespace {
// Prepares the process and its arguments, then hands over to the catalogue run for good.
const char* const kHelp =
    "shelflist: writes the catalogue of the CD-ROM files.\n"
    "Run in the directory that holds cdrom.cfg, CDROM.MAP and dosdevices/,\n"
    "after shelfscan. It writes DESCRIPT.ZIP into the download directory: every\n"
    "file the map names, with its size, date, directory and description (from\n"
    "FILES.BBS, DESCRIPT.ION or a FILE_ID.DIZ inside an archive), sorted by\n"
    "description. A DESCRIPT.ZIP it did not write is kept as it is.\n"
    "Arguments other than -h, --help and --version are ignored.\n";
}

int main(int argc, char** argv) {
    dos::startup();
    dos::standard_args(argc, argv, "shelflist", kHelp);
    // Comes before the run because listdisc writes its notes through sysrec.
    sysrec::open("shelflist");
    // Never returns: listdisc ends the program itself, on success as well as failure, so no exit
    // status is given here.
    catalogue::listdisc();
}
