// Three nested directory walks, the third level left out.
#include "walk.h"

#include <memory>
#include <vector>

#include "config.h"
#include "discmap.h"

namespace mapper {

namespace {

constexpr int kMaskAll = 63;  // every entry, labels and hidden ones included

class HostEntries : public EntrySource {
public:
    int findfirst(const std::string& pattern, dos::ffblk* blk, int attrib) override {
        return dos::findfirst(pattern, blk, attrib);
    }
    int findnext(dos::ffblk* blk) override { return dos::findnext(blk); }
};

std::unique_ptr<dos::Stream> mapfile;

bool dot_entry(const std::string& name) { return name == "." || name == ".."; }

// Header and name lines of one directory. With `subdirs`, its subdirectories
// are collected as well, and the search stops once kMaxDirs are in: no later
// entry, file or directory, makes it into the map.
void listdir(EntrySource& src, dos::Stream& map, const std::string& dir, std::vector<std::string>* subdirs) {
    map::putheader(map, dir);
    std::string spath = dir + "*.*";
    dos::ffblk ff;
    auto full = [&] { return subdirs && subdirs->size() > kMaxDirs - 1; };
    for (int r = src.findfirst(spath, &ff, kMaskAll); r == 0 && !full(); r = src.findnext(&ff)) {
        if (!dos::is_subdir(ff.ff_attrib))
            map::putname(map, ff.ff_name);
        else if (subdirs && !dot_entry(ff.ff_name))
            subdirs->push_back(ff.ff_name);
    }
}

}  // namespace

EntrySource& host_entries() {
    static HostEntries h;
    return h;
}

void mapdisc(dos::Stream& map, EntrySource& src, const std::string& diskpath) {
    std::vector<std::string> dirs, dirt;
    listdir(src, map, diskpath, &dirs);
    for (const std::string& d1 : dirs) {
        std::string hpath = diskpath + d1 + "\\";
        dirt.clear();
        listdir(src, map, hpath, &dirt);
        // Second-level directories are listed but never searched.
        for (const std::string& d2 : dirt) listdir(src, map, hpath + d2 + "\\", nullptr);
    }
}

void walkdisc(EntrySource& src) {
    dos::con::line(" ");
    dos::con::line("- Mapping the CDROM disk -");
    cfg::loadcfg();
    // Without a letter the map would name a drive ":" that nothing can open.
    if (cfg::cfgline.empty()) {
        dos::con::line("CDROM.CFG names no CDROM drive");
        dos::end_program(0);
    }
    mapfile = dos::fopen("CDROM.MAP", "wt");
    if (!mapfile) {
        dos::con::line("Error opening CDROM.MAP output file");
        dos::end_program(0);
    }
    mapdisc(*mapfile, src, cfg::diskpath);
}

}  // namespace mapper
