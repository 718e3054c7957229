// Clearing what earlier visits left in the download directory.
#include <vector>

#include "config.h"
#include "door.h"
#include "dosio.h"

namespace door {

static const std::string test1 = "README.TXT";
static const std::string test2 = "DESCRIPT.ZIP";
constexpr size_t kPurgeMax = 199;  // the rest go on later visits

void purgearea() {
    std::vector<std::string> dirs;
    dos::ffblk ff;
    int done = dos::findfirst(cfg::datapath + "*.*", &ff, 63);
    while (!done) {
        if (!dos::is_subdir(ff.ff_attrib) && ff.ff_name != test1 && ff.ff_name != test2) dirs.push_back(ff.ff_name);
        done = dos::findnext(&ff);
        if (dirs.size() >= kPurgeMax) break;
    }
    for (const std::string& name : dirs) dos::remove(cfg::datapath + name);
    // What a door killed mid-copy left; no search shows it.
    dos::remove(cfg::datapath + kPartName);
}

}  // namespace door
