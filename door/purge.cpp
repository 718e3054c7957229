// Clearing what earlier visits left in the download directory.
#include <memory>
#include <string_view>
#include <vector>

#include "formats/config.h"
#include "door.h"
#include "dos/dosio.h"
#include "dos/attrib.h"
#include "ledger.h"

namespace door {

constexpr size_t kPurgeMax = 199;  // the rest go on later visits

namespace {

// The hidden names a copy passes through: kPartName, or it with ".1" to
// ".99" when a name before was taken (a door killed mid-copy left it).
bool part_name(std::string_view n) {
    if (!n.starts_with(kPartName)) return false;
    n.remove_prefix(kPartName.size());
    if (n.empty()) return true;
    if (n.size() < 2 || n.size() > 3 || n[0] != '.' || n[1] == '0') return false;
    for (char c : n.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

void purgearea() {
    std::vector<std::string> doomed;
    dos::ffblk ff;
    // The names mean the entries this search saw, whatever a remove shifts.
    int done = dos::findfirst(cfg::datapath + "*.*", &ff, dos::kAttrAll);
    auto kept = [](const std::string& n) { return n == kKeptNames[0] || n == kKeptNames[1]; };
    for (; !done; done = dos::findnext(&ff)) {
        if (dos::is_subdir(ff.ff_attrib) || kept(ff.ff_name)) continue;
        // Every file another node's caller may still fetch is looked at, so
        // that each one stays listed.
        if (spared(ff.ff_name, ff.ff_fsize)) continue;
        if (doomed.size() < kPurgeMax) doomed.push_back(ff.ff_name);
    }
    for (const std::string& name : doomed) dos::remove(cfg::datapath + name, ff);
    // What doors killed mid-copy left; no search shows it.
    dos::remove_own_hidden(cfg::datapath, part_name);
}

}  // namespace door
