// Three nested directory walks, the third level left out.
#include "walk.h"

#include <memory>
#include <unordered_set>
#include <vector>

#include "formats/config.h"
#include "formats/discmap.h"
#include "host/console.h"
#include "host/program.h"
#include "host/sysrec.h"

namespace mapper {

namespace {

class HostEntries : public EntrySource {
public:
    int findfirst(const std::string& pattern, dos::ffblk* blk, int attrib) override {
        return dos::findfirst(pattern, blk, attrib);
    }
    int findnext(dos::ffblk* blk) override { return dos::findnext(blk); }
    bool shelf(const std::string& diskpath) override { return dos::is_shelf(diskpath); }
    bool each(const std::string& pattern, int attrib, const std::function<void(const dos::ffblk&)>& f) override {
        return dos::findall(pattern, attrib, f);
    }
    std::string dirid(const std::string& dir) override { return dos::dirid(dir); }
};

// The directories written so far in this run, by what the drive calls them.
using Walked = std::unordered_set<std::string>;

// Subdirectories to walk, their names end to end: a shelf's root holds a
// disc for each of its lines, and a string apiece would cost 32 bytes.
class DirNames {
public:
    void push_back(std::string_view n) {
        blob_.append(n);
        blob_ += '\0';
        ++n_;
    }
    size_t size() const { return n_; }
    void clear() {
        blob_.clear();
        n_ = 0;
    }
    template <class F>
    void each(F f) const {
        for (size_t at = 0; at < blob_.size(); at = blob_.find('\0', at) + 1) f(std::string(blob_.c_str() + at));
    }

private:
    std::string blob_;
    size_t n_ = 0;
};

std::unique_ptr<dos::Replacement> mapfile;
size_t lines = 0;  // written to the map, for the sysop's record

bool dot_entry(const std::string& name) { return name == "." || name == ".."; }

// A failed write or a signal: the rest of the walk would be thrown away.
bool stopped(dos::Stream& map) { return map.error() || dos::hangup; }

// The map that was in place stays; only ours goes.
[[noreturn]] void give_up(const char* message) {
    mapfile.reset();
    if (message) dos::fail(message, map::kMapName);
    sysrec::note(LOG_NOTICE, "ended by %s; the old map is kept", dos::signame(dos::hangup));
    dos::end_program(0);
}

// An unreadable disc would map as an empty one and wipe the old map.
const char* const kUnreadable = "Error reading CDROM disk";

// Header and name lines of one directory. With `subdirs`, its subdirectories
// are collected as well, and unless `uncapped` the search stops once kMaxDirs
// are in: no later entry, file or directory, makes it into the map.
// A directory met again (one whose record leads back to the root) gets its
// header only: a disc cannot make the map bigger than its directories.
// False when the directory cannot be searched at all.
bool listdir(EntrySource& src, dos::Stream& map, Walked& walked, const std::string& dir,
             DirNames* subdirs, bool uncapped = false) {
    if (stopped(map)) return true;
    map::putheader(map, dir);
    ++lines;
    std::string id = src.dirid(dir);
    if (!id.empty() && !walked.insert(id).second) return true;
    auto full = [&] { return subdirs && !uncapped && subdirs->size() > kMaxDirs - 1; };
    bool done = false;  // once full, no later entry makes it in
    return src.each(dir + "*.*", dos::kAttrAll, [&](const dos::ffblk& ff) {
        if (done) return;
        if (full() && !stopped(map))
            sysrec::note(LOG_WARNING, "%s holds more than %zu subdirectories: the entries after the %zuth are left "
                         "out of the map", sysrec::shown(dir, SIZE_MAX).c_str(), kMaxDirs, kMaxDirs);
        if ((done = full() || stopped(map))) return;
        if (!dos::is_subdir(ff.ff_attrib)) {
            map::putname(map, ff.ff_name);
            ++lines;
        } else if (subdirs && !dot_entry(ff.ff_name)) {
            subdirs->push_back(ff.ff_name);
        }
    });
}

// The root and two levels below it. False when the root cannot be searched;
// a subdirectory that cannot be keeps its header.
bool maptree(dos::Stream& map, EntrySource& src, const std::string& diskpath) {
    DirNames dirs, dirt;
    Walked walked;
    if (!listdir(src, map, walked, diskpath, &dirs)) return false;
    dirs.each([&](const std::string& d1) {
        std::string hpath = diskpath + d1 + "\\";
        dirt.clear();
        listdir(src, map, walked, hpath, &dirt);
        // Second-level directories are listed but never searched.
        dirt.each([&](const std::string& d2) { listdir(src, map, walked, hpath + d2 + "\\", nullptr); });
    });
    return true;
}

}  // namespace

EntrySource& host_entries() {
    static HostEntries h;
    return h;
}

bool mapdisc(dos::Stream& map, EntrySource& src, const std::string& diskpath) {
    if (!src.shelf(diskpath)) return maptree(map, src, diskpath);
    // Each disc as a drive of its own; the shelf's root is not capped. The
    // walk leaves a disc before it enters the next, so the layer closes one
    // before it opens another.
    DirNames discs;
    Walked walked;
    // A disc of the shelf that cannot be read is the shelf's to tell; only a
    // shelf that cannot be read at all keeps the old map.
    if (!listdir(src, map, walked, diskpath, &discs, true)) return false;
    discs.each([&](const std::string& d) { maptree(map, src, diskpath + d + "\\"); });
    return true;
}

void walkdisc(EntrySource& src) {
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("- Mapping the CDROM disk -");
    // A skipped line of a shelf file or a disc that cannot be read costs only
    // itself; the sysop learns of it here.
    dos::on_shelf_warning([](const std::string& what) {
        std::string shown = sysrec::shown(what, SIZE_MAX);
        dos::con::line(shown);
        sysrec::note(LOG_WARNING, "%s", shown.c_str());
    });
    cfg::loadcfg();
    // Without a letter the map would name a drive ":" that nothing can open.
    if (cfg::cfgline.empty()) dos::fail("CDROM.CFG names no CDROM drive", cfg::kCfgName);
    // The new map is written beside the old one and put in its place only
    // when whole, so a door reading it meanwhile sees one map or the other,
    // and two rescans at once each write their own.
    mapfile = dos::Replacement::open(map::kMapName, "wt", "." + map::kMapName + ".part");
    if (!mapfile) dos::fail("Error opening CDROM.MAP output file", map::kMapName);
    bool read = mapdisc(mapfile->stream(), src, cfg::diskpath);
    dos::close_discs();
    if (dos::hangup) give_up(nullptr);
    if (!read) {
        mapfile.reset();
        // The letter's entry and what the host says of it: a wrong letter,
        // a typo in a link and a permission look alike otherwise.
        const std::string why = sysrec::shown(dos::drive_trouble(cfg::cfgline[0]), SIZE_MAX);
        dos::con::line(kUnreadable);
        dos::con::line(why);
        sysrec::note(LOG_ERR, "%s: %s", kUnreadable, why.c_str());
        dos::end_program(0);
    }
    if (!mapfile->commit()) give_up("Error writing CDROM.MAP output file");
    mapfile.reset();
    // Without it a door reads the map from its top for every request.
    if (!map::putindex()) sysrec::note(LOG_NOTICE, "CDROM.MAP written without its index: doors read it whole");
    sysrec::note(LOG_INFO, "CDROM.MAP written in %s for drive %s: %zu lines", sysrec::here().c_str(),
                 sysrec::shown(cfg::diskpath).c_str(), lines);
}

}  // namespace mapper
