// Clearing what earlier visits left in the download directory.
#include <vector>

#include "formats/config.h"
#include "door.h"
#include "dos/dosio.h"
#include "dos/attrib.h"

namespace door {

constexpr size_t kPurgeMax = 199;  // the rest go on later visits

void purgearea() {
    std::vector<std::string> doomed;
    dos::ffblk ff;
    // The names mean the entries this search saw, whatever a remove shifts.
    int done = dos::findfirst(cfg::datapath + "*.*", &ff, dos::kAttrAll);
    auto kept = [](const std::string& n) { return n == kKeptNames[0] || n == kKeptNames[1]; };
    while (!done) {
        if (!dos::is_subdir(ff.ff_attrib) && !kept(ff.ff_name)) doomed.push_back(ff.ff_name);
        done = dos::findnext(&ff);
        if (doomed.size() >= kPurgeMax) break;
    }
    for (const std::string& name : doomed) dos::remove(cfg::datapath + name, ff);
    // What a door killed mid-copy left; no search shows it.
    dos::remove(cfg::datapath + kPartName);
}

}  // namespace door
