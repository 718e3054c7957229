// FILES.CBS (ANSI colour) and FILES.BBS (plain): header, entries, closing.
#include <algorithm>
#include <iterator>
#include <memory>

#include "formats/config.h"
#include "door.h"
#include "dos/dosio.h"
#include "dos/stream.h"
#include "host/console.h"

namespace door {

namespace {
const std::string lin0 = "\r\n";
const std::string lin4 = std::string(15, ' ') + "-- Files in the CDROM download area --\r\n";
const std::string lin5 = "   " + std::string(64, '-') + "\r\n";
const std::string lin6 = "     README.TXT         - describes CDROM files download procedures\r\n";
const std::string lin7 = "   DESCRIPT.ZIP         - list of CDROM files sorted by description\r\n";
const std::string ys = "\x1b[0;1;33m";
const std::string cs = "\x1b[0;1;35m";
const std::string ws = "\x1b[0;1;37m";
const std::string ns = "\x1b[0m";

// Null except between openlists and closelists. addentry writes through both without a test, so it
// must run between those two calls.
std::unique_ptr<dos::Stream> cbs, bbs;
}  // namespace

bool reserved_name(const std::string& name) {
    // The comparison is exact, so names must come in upper case, as run() makes them: "files.bbs"
    // would not count as reserved.
    return std::ranges::find(kKeptNames, name) != std::end(kKeptNames) ||
           std::ranges::find(kListingNames, name) != std::end(kListingNames);
}

void openlists() {
    // Mode "wb" empties the listing of an earlier visit, which is why run() adds the kept files
    // again afterwards.
    cbs = dos::fopen(cfg::datapath + kListingNames[0], "wb");
    if (!cbs) dos::fail("Error opening files.cbs", cfg::datapath + kListingNames[0]);
    bbs = dos::fopen(cfg::datapath + kListingNames[1], "wb");
    if (!bbs) dos::fail("Error opening files.bbs", cfg::datapath + kListingNames[1]);
    // Both headers have the same text, but this one switches colours between its parts and ends in
    // white, which the entries then take on, as addentry writes no colour itself.
    cbs->write(lin0 + lin0 + ys + lin5 + lin0 + cs + lin4 + lin0 + ys + lin5 + lin0 + cs + lin6 + lin7 + lin0 + ws);
    bbs->write(lin0 + lin0 + lin5 + lin0 + lin4 + lin0 + lin5 + lin0 + lin6 + lin7 + lin0);
}

void addentry(const std::string& name, uint64_t size) {
    // The name is right-aligned: PKZIP.EXE, 9 characters, gets 3 spaces of padding after the 3
    // fixed ones. A size over 7 digits is not cut but pushes the text right.
    std::string mess2 = dos::strf("   %12s %7llu - Transferred CDROM file ready for download\r\n", name.c_str(),
                                  static_cast<unsigned long long>(size));
    cbs->write(mess2);
    bbs->write(mess2);
}

void closelists() {
    // The null tests let leave() call this when no list is open, and the resets make a second call
    // write nothing.
    if (cbs) {
        cbs->write(lin0 + ys + lin5 + lin0 + ns);
        cbs->close();
        cbs.reset();
    }
    if (bbs) {
        bbs->write(lin0 + lin5 + lin0);
        bbs->close();
        bbs.reset();
    }
}

}  // namespace door
