// Reading and writing cdrom.cfg.
#include "formats/config.h"

#include "dos/dosio.h"
#include "dos/stream.h"

namespace cfg {

std::string cfgline, diskpath, datapath;

void loadcfg() {
    auto f = dos::fopen(kCfgName, "rt");
    if (!f) dos::fail("Error opening CDROM.CFG input file", kCfgName);
    // The line end an editor adds is not part of the path; no length is cut.
    if (!f->getline(cfgline)) cfgline.clear();
    f->close();
    diskpath = cfgline.substr(0, 1) + ":\\";
    datapath = (cfgline.size() > 1 ? cfgline.substr(1) : std::string()) + "\\";
}

SaveResult savecfg(const std::string& line) {
    auto f = dos::fopen(kCfgName, "wt");
    if (!f) return SaveResult::cannot_create;
    bool ok = f->write(line);
    ok = f->close() && ok;
    return ok ? SaveResult::ok : SaveResult::write_failed;
}

}  // namespace cfg
