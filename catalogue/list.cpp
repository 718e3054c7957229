// Every file the map names, described from its directory's FILES.BBS or
// DESCRIPT.ION, its own FILE_ID.DIZ, or its host name, then sorted into
// DESCRIPT.TXT inside DESCRIPT.ZIP.
#include "list.h"


#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "diz.h"
#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "formats/catalogue.h"
#include "formats/config.h"
#include "formats/discmap.h"
#include "formats/descriptions.h"
#include "host/sysrec.h"
#include "runs.h"
#include "zipout.h"

namespace catalogue {

namespace {

// Entries held before they are sorted to a run on disk.
constexpr size_t kSortBudget = 24 << 20;
// Names of one directory described at once; a bigger directory is taken
// in parts, each with a search of its own.
constexpr size_t kBatch = 8192;
// A FILES.BBS or DESCRIPT.ION line is read this far; the rest of a longer
// one is passed over without being held.
constexpr size_t kMaxLine = 4096;

struct File {
    std::string name, host;  // host: only when the name is an alias
    uint64_t size = 0;
    uint32_t date = 0;
    bool seen = false, claimed = false;
    desc::Text text;
};

struct Run {
    std::unique_ptr<ZipOut> zip;
    std::unique_ptr<Sorter> sorter;
    uint64_t discs = 0, dirs = 0, files = 0, described = 0, gone = 0;
    bool tty = false;
    std::chrono::steady_clock::time_point shown;
} run;

// What a stopped run leaves: nothing of its own, the old catalogue in place.
void drop() {
    run.sorter.reset();
    run.zip.reset();
}

[[noreturn]] void fail(const std::string& message, const std::string& path) {
    if (run.tty) dos::con::out(std::string(60, ' ') + "\r");
    drop();
    dos::fail(message, path);
}

void progress(bool now = false) {
    if (!run.tty) return;
    auto t = std::chrono::steady_clock::now();
    if (!now && t - run.shown < std::chrono::milliseconds(100)) return;
    run.shown = t;
    dos::con::out(dos::strf("  %llu disc%s, %llu director%s, %llu file%s\r", (unsigned long long)run.discs,
                            run.discs == 1 ? "" : "s", (unsigned long long)run.dirs, run.dirs == 1 ? "y" : "ies",
                            (unsigned long long)run.files, run.files == 1 ? "" : "s"));
    dos::con::flush();
}

File* by_name(std::vector<File>& files, std::string_view name) {
    auto it = std::lower_bound(files.begin(), files.end(), name, [](const File& f, std::string_view n) { return f.name < n; });
    return it != files.end() && it->name == name ? &*it : nullptr;
}

// The file a description line names: its DOS name, or the host name behind an alias.
File* named(std::vector<File>& files, const std::vector<std::pair<std::string, File*>>& hosts, std::string_view n) {
    std::string up = dos::upcased(n);
    if (File* f = by_name(files, up)) return f;
    auto it = std::lower_bound(hosts.begin(), hosts.end(), up, [](const auto& h, const std::string& k) { return h.first < k; });
    return it != hosts.end() && it->first == up ? it->second : nullptr;
}

// The descriptions of a FILES.BBS or DESCRIPT.ION for the files not yet described.
void read_list(const std::string& path, bool bbs, std::vector<File>& files,
               const std::vector<std::pair<std::string, File*>>& hosts) {
    auto f = dos::fopen(path, "rt");
    if (!f) return;
    // A file this list names without a word for it may be described by the next.
    for (File& x : files) x.claimed = false;
    std::string line;
    bool cut = false;
    File* at = nullptr;  // the file whose lines these are
    while (!dos::hangup && f->getline(line, kMaxLine, nullptr, &cut)) {
        std::string_view name, text;
        if (bbs) {
            desc::BbsLine b = desc::files_bbs_line(line);
            if (b.kind == desc::BbsLine::more) {
                if (at) desc::add_line(at->text, b.text);
                continue;
            }
            at = nullptr;
            if (b.kind == desc::BbsLine::none) continue;
            name = b.name;
            text = b.text;
        } else if (!desc::descript_ion_line(line, name, text)) {
            continue;
        }
        File* hit = named(files, hosts, name);
        // The first line for a file counts; a file described already keeps its own.
        if (!hit || hit->claimed || !hit->text.empty()) continue;
        hit->claimed = true;
        at = bbs ? hit : nullptr;
        desc::add_line(hit->text, text);
    }
    f->close();
    for (File& x : files) desc::finish(x.text);
}

// A host name told in lines of a description's width, broken at blanks
// where it has them.
desc::Text host_text(std::string_view host) {
    desc::Text t;
    while (!host.empty()) {
        size_t n = std::min(host.size(), desc::kMaxWidth);
        if (n < host.size()) {
            size_t blank = host.substr(0, n + 1).rfind(' ');
            if (blank != std::string_view::npos && blank > 0) n = blank;
        }
        desc::add_line(t, host.substr(0, n));
        host.remove_prefix(n);
        while (!host.empty() && host[0] == ' ') host.remove_prefix(1);
    }
    desc::finish(t);
    return t;
}

void describe(const std::string& dir, std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<File> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) files[i].name = std::move(names[i]);
    names.clear();
    bool has_bbs = false, has_ion = false;
    dos::findall(dir + "*.*", dos::kAttrAll, [&](const dos::ffblk& ff) {
        if (dos::is_subdir(ff.ff_attrib)) return;
        has_bbs = has_bbs || ff.ff_name == "FILES.BBS";
        has_ion = has_ion || ff.ff_name == "DESCRIPT.ION";
        File* f = by_name(files, ff.ff_name);
        if (!f) return;
        f->seen = true;
        f->size = ff.ff_fsize;
        f->date = uint32_t(ff.ff_fdate) << 16 | ff.ff_ftime;
        // An alias: not its host name upper-cased.
        if (ff.ff_host.size() != ff.ff_name.size() || !dos::iequal(ff.ff_host, ff.ff_name)) f->host = ff.ff_host;
    }, true);
    std::vector<std::pair<std::string, File*>> hosts;
    for (File& f : files)
        if (!f.host.empty()) hosts.emplace_back(dos::upcased(f.host), &f);
    std::sort(hosts.begin(), hosts.end());
    if (has_bbs) read_list(dir + "FILES.BBS", true, files, hosts);
    if (has_ion) read_list(dir + "DESCRIPT.ION", false, files, hosts);
    std::string line;
    for (File& f : files) {
        if (dos::hangup) return;
        if (!f.seen) {
            ++run.gone;
            continue;
        }
        if (f.text.empty() && archive_name(f.name)) f.text = archive_description(dir + f.name);
        if (f.text.empty() && !f.host.empty()) f.text = host_text(f.host);
        Entry e{dir, f.name, f.size, f.date, std::move(f.text)};
        ++run.files;
        if (!e.text.empty()) ++run.described;
        sort_line(e, line);
        if (!run.sorter->add(line)) fail("Error writing DESCRIPT.ZIP output file", cfg::datapath);
        progress();
    }
}

// A shelf's disc roots are the headers one directory below the drive's root.
bool disc_root(const std::string& dir) { return std::count(dir.begin(), dir.end(), '\\') == 2; }

bool write_catalogue() {
    ZipOut& z = *run.zip;
    if (!z.write(head(cfg::cfgline[0] >= 'a' && cfg::cfgline[0] <= 'z' ? char(cfg::cfgline[0] - 32) : cfg::cfgline[0],
                      run.files, run.described)))
        return false;
    bool ok = true, rest = false;
    Entry e;
    std::string text;
    bool read = run.sorter->each([&](std::string_view l) {
        if (dos::hangup) return false;
        if (!described_line(l) && !rest) {
            rest = true;
            if (!(ok = z.write(undescribed_head()))) return false;
        }
        if (!from_sort_line(l, e)) return true;
        entry_text(e, text);
        return ok = z.write(text);
    });
    return read && ok;
}

}  // namespace

void listdisc() {
    run.tty = dos::con::on_terminal();
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("- Listing the CDROM files -");
    dos::con::flush();  // the title before a run that may take minutes
    cfg::loadcfg();
    if (cfg::cfgline.size() < 2) dos::fail("CDROM.CFG names no download directory", cfg::kCfgName);
    const std::string zip = cfg::datapath + kZipName;
    if (zip_owner(zip) == Owner::sysop) {
        dos::con::line(kZipName + " in the download directory is not one shelflist wrote: it is kept as it is");
        sysrec::note(LOG_NOTICE, "%s is the sysop's own and is kept", dos::host_path(zip).c_str());
        dos::end_program(0);
    }
    if (!dos::fopen(map::kMapName, "rt")) fail("Error opening cdrom.map file", map::kMapName);
    // A disc that is not there would list as a catalogue of nothing.
    if (dos::dirid(cfg::diskpath).empty()) fail("Error reading CDROM disk", cfg::diskpath);
    // The catalogue grows beside the old one, which a BBS may be offering.
    run.zip = ZipOut::open(zip, kTextName);
    if (!run.zip) fail("Error opening DESCRIPT.ZIP output file", zip);
    run.sorter = std::make_unique<Sorter>(kSortBudget);
    const bool shelf = dos::is_shelf(cfg::diskpath);
    run.discs = shelf ? 0 : 1;
    std::string dir;
    std::vector<std::string> names;
    bool walked = map::mapwalk(
        cfg::cfgline[0],
        [&](const std::string& d) {
            if (!names.empty()) describe(dir, names);
            dir = d;
            ++run.dirs;
            if (shelf && disc_root(d)) ++run.discs;
            progress();
        },
        [&](const std::string& d, std::string_view n) {
            if (dos::hangup) return false;
            names.emplace_back(n);
            if (names.size() >= kBatch) describe(d, names);
            return true;
        });
    if (!walked) fail("Error opening cdrom.map file", map::kMapName);
    if (!names.empty() && !dos::hangup) describe(dir, names);
    if (!dos::hangup) progress(true);
    if (run.tty) dos::con::out(std::string(60, ' ') + "\r");
    if (dos::hangup) {
        drop();
        sysrec::note(LOG_NOTICE, "ended by %s; the old catalogue is kept", dos::signame(dos::hangup));
        dos::end_program(0);
    }
    if (!write_catalogue() || dos::hangup || !run.zip->commit()) {
        if (dos::hangup) {
            drop();
            sysrec::note(LOG_NOTICE, "ended by %s; the old catalogue is kept", dos::signame(dos::hangup));
            dos::end_program(0);
        }
        fail("Error writing DESCRIPT.ZIP output file", zip);
    }
    const size_t runs = run.sorter->runs();
    drop();
    dos::con::line(dos::strf("%s written: %llu file%s, %llu described", kZipName.c_str(), (unsigned long long)run.files,
                             run.files == 1 ? "" : "s", (unsigned long long)run.described));
    sysrec::note(LOG_INFO,
                 "%s written in %s for drive %s: %llu files, %llu described, %llu named in the map not found, "
                 "%zu sort runs, %llu bytes read from archives",
                 kZipName.c_str(), dos::host_path(cfg::datapath).c_str(),
                 sysrec::shown(cfg::diskpath).c_str(), (unsigned long long)run.files,
                 (unsigned long long)run.described, (unsigned long long)run.gone, runs,
                 (unsigned long long)archive_bytes);
    dos::end_program(0);
}

}  // namespace catalogue
