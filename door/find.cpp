// Patterns and directories in a caller's answer.
#include "find.h"

#include <algorithm>
#include <vector>

#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "host/console.h"
#include "formats/config.h"
#include "host/sysrec.h"

namespace door {

namespace {

constexpr size_t kShown = 20;  // names an answer lists
// The searching line is this wide; the first line of an answer covers it.
constexpr size_t kSearchLine = 46;

std::string covering(std::string s) {
    if (s.size() < kSearchLine) s.append(kSearchLine - s.size(), ' ');
    return s;
}

// The components of a directory answer are plain DOS names; "..", "." or
// an empty one never are.
bool plain_components(std::string_view dir) {
    while (!dir.empty()) {
        size_t bs = dir.find('\\');
        if (!dos::is_83(dir.substr(0, bs))) return false;
        dir.remove_prefix(bs + 1);
    }
    return true;
}

}  // namespace

Pattern::Pattern(std::string_view p) {
    for (char c : p) {
        if (c == '*' && !p_.empty() && p_.back() == '*') continue;
        p_ += c;
        if (c != '*') ++fixed_;
    }
    size_t first = p_.find_first_of("*?"), last = p_.find_last_of("*?");
    if (first == std::string::npos) return;  // no wildcard: the whole name
    head_ = p_.substr(0, first);
    tail_ = p_.substr(last + 1);
}

bool Pattern::matches(std::string_view n) const {
    if (fixed_ > n.size() || !n.starts_with(head_) || !n.ends_with(tail_)) return false;
    // Greedy, going back only to the last star: with runs of stars made one
    // and fixed_ characters at most the name's length, the steps are bounded
    // by the name's length times that, never more.
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p_.size() && (p_[pi] == '?' || p_[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p_.size() && p_[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p_.size() && p_[pi] == '*') ++pi;
    return pi == p_.size();
}

bool is_pattern(std::string_view a) { return a.find_first_of("*?") != std::string_view::npos; }
bool has_directory(std::string_view a) { return a.find('\\') != std::string_view::npos; }

void list_matches(const std::string& pattern) {
    const Pattern p(pattern);
    struct Hit {
        std::string dir, name;
    };
    std::vector<Hit> shown;
    uint64_t count = 0;
    bool read = map::mapwalk(cfg::cfgline[0], nullptr, [&](const std::string& dir, std::string_view name) {
        if (p.matches(name) && ++count <= kShown) shown.push_back({dir, std::string(name)});
        return true;
    });
    if (!read) dos::fail("Error opening cdrom.map file", map::kMapName);
    sysrec::note(LOG_INFO, "find %s: %llu match%s", sysrec::shown(pattern).c_str(), (unsigned long long)count,
                 count == 1 ? "" : "es");
    if (count == 0) {
        dos::con::line(covering("No file matches " + pattern));
        return;
    }
    dos::con::line(covering(dos::strf("%llu file%s match%s %s", (unsigned long long)count, count == 1 ? "" : "s",
                                      count == 1 ? "es" : "", pattern.c_str())));
    for (const Hit& h : shown) {
        dos::ffblk ff;
        std::string size;
        if (dos::findfirst(h.dir + h.name, &ff, dos::kAttrReadOnly | dos::kAttrArchive) == 0)
            size = std::to_string(ff.ff_fsize);
        dos::con::line(dos::strf("   %-12s %11s  %s", h.name.c_str(), size.c_str(), h.dir.c_str()));
    }
    if (count > kShown) dos::con::line(dos::strf("   and %llu more", (unsigned long long)(count - kShown)));
}

map::Lookup find_in_directory(const std::string& answer, std::string& name) {
    size_t bs = answer.rfind('\\');
    name = answer.substr(bs + 1);
    std::string dir = answer.substr(0, bs + 1);
    // "D:\DIR\" is a whole header; "\DIR\" one from the drive's root; "DIR\" the end of one.
    enum { whole, from_root, tail } kind = tail;
    std::string_view comps = dir;
    if (dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\') {
        kind = whole;
        comps.remove_prefix(3);
    } else if (dir[0] == '\\') {
        kind = from_root;
        comps.remove_prefix(1);
    }
    if (!dos::is_83(name) || !plain_components(comps)) return map::Lookup::missing;
    bool in = false, hit = false;
    std::string at;
    bool read = map::mapwalk(
        cfg::cfgline[0],
        [&](const std::string& h) {
            std::string head = dos::upcased(h);
            if (kind == whole)
                in = head == dir;
            else if (kind == from_root)
                in = head.compare(2, std::string::npos, dir) == 0;
            else
                in = head.size() > dir.size() && head.ends_with(dir) && head[head.size() - dir.size() - 1] == '\\';
        },
        [&](const std::string& h, std::string_view n) {
            if (!in || n != name) return true;
            hit = true;
            at = h;
            return false;
        });
    if (!read) return map::Lookup::no_map;
    if (!hit) return map::Lookup::missing;
    map::hpath = at;
    return map::Lookup::found;
}

}  // namespace door
