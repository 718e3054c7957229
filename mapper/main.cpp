// shelfscan: writes CDROM.MAP for the disc named in cdrom.cfg.
#include "host/sysrec.h"
#include "host/program.h"
#include "walk.h"

namespace {
const char* const kHelp =
    "shelfscan: maps the CD-ROM disc.\n"
    "Run in the directory that holds cdrom.cfg and dosdevices/. It reads the\n"
    "drive letter from cdrom.cfg and writes CDROM.MAP, the index of the disc's\n"
    "root and two levels of subdirectories that the door searches. Run it\n"
    "again after every change of disc.\n"
    "Arguments other than -h, --help and --version are ignored.\n";
}

int main(int argc, char** argv) {
    dos::startup();
    dos::standard_args(argc, argv, "shelfscan", kHelp);
    // Opened before the walk, which notes its warnings and its result there.
    sysrec::open("shelfscan");
    mapper::walkdisc(mapper::host_entries());
    // Reached only with the new map in place: on a failure or a signal walkdisc ends the program
    // itself.
    dos::end_program(0);
}
