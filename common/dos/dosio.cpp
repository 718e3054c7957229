// Directory search, delete, the hold on a directory, over the drive table.
#include "dos/dosio.h"

#include <cstdarg>
#include <cstdio>

#include "dos/drive.h"
#include "host/console.h"
#include "host/program.h"
#include "host/format.h"
#include "host/sysrec.h"

namespace dos {

bool wild_match(std::string_view pat, std::string_view name) {
    // The bare "*" needs this shortcut: split below, it would have an empty extension half and
    // match only names without an extension.
    if (pat == "*.*" || pat == "*") return true;
    // DOS matches base and extension apart; * runs to the end of its half.
    auto half = [](std::string_view s, bool ext) {
        size_t dot = s.find('.');
        if (dot == std::string_view::npos) return ext ? std::string_view() : s;
        return ext ? s.substr(dot + 1) : s.substr(0, dot);
    };
    // Both strings must run out together unless a * ends the comparison early, so "AB" does not
    // match "ABC", while "A*B" matches "AC" because nothing after the * is looked at.
    auto match = [](std::string_view p, std::string_view n) {
        size_t i = 0;
        for (; i < p.size(); ++i) {
            if (p[i] == '*') return true;
            if (i >= n.size()) return false;
            if (p[i] != '?' && !iequal(p.substr(i, 1), n.substr(i, 1))) return false;
        }
        return i == n.size();
    };
    return match(half(pat, false), half(name, false)) && match(half(pat, true), half(name, true));
}

// The search's side of an ffblk.
struct Search {
    // Whether the search of `b` reports the entry, which then fills it.
    static bool take(ffblk* b, const DosListing::Item& e) {
        // Entries with hidden, system, directory or label bits come only when asked for.
        if (e.attr & (kAttrHidden | kAttrSystem | kAttrLabel | kAttrDir) & ~b->mask_) return false;
        if (!wild_match(b->pattern_, e.name())) return false;
        // The block is written only once both tests have passed, so a rejected entry leaves the
        // attribute, name and size of the last match in place.
        b->ff_attrib = e.attr;
        b->ff_name = e.name();
        b->ff_fsize = e.size();
        return true;
    }

    // next_ moves past an entry before it is tested, so the following call resumes after the
    // match. A null listing gives -1, the same answer as a search that has run out.
    static int advance(ffblk* b) {
        while (b->found_ && b->next_ < b->found_->items.size())
            if (take(b, b->found_->items[b->next_++])) return 0;
        return -1;
    }

    static int first(const std::string& pattern, ffblk* b, int attrib) {
        std::string dir;
        // The old listing goes first: if the drive is not found, found_ stays null and advance
        // returns -1 instead of reporting entries of the previous search.
        b->found_.reset();
        b->next_ = 0;
        b->mask_ = attrib;
        split_last(pattern, dir, b->pattern_);
        DosPath p = parse_path(dir);
        Drive* d = drive_for(p.drive);
        if (d) b->found_ = d->list(p.parts);
        return advance(b);
    }

    // One block serves the whole walk, so a callback must copy what it wants to keep. Its found_
    // is never set, so passing that block to the two-argument remove returns -1.
    static bool all(const std::string& pattern, int attrib, const std::function<void(const ffblk&)>& f,
                    bool with_dates) {
        ffblk b;
        std::string dir;
        b.mask_ = attrib;
        split_last(pattern, dir, b.pattern_);
        DosPath p = parse_path(dir);
        Drive* d = drive_for(p.drive);
        return d && d->each(p.parts, [&](const DosListing::Item& e, std::string_view host, uint32_t date) {
            b.ff_host = host;
            // The date word packs both halves, time low and date high: 0x58210C00 gives ff_ftime
            // 0x0C00 and ff_fdate 0x5821.
            b.ff_ftime = uint16_t(date);
            b.ff_fdate = uint16_t(date >> 16);
            if (take(&b, e)) f(b);
        }, with_dates);
    }

    static const DosListing* listing(const ffblk& b) { return b.found_.get(); }
};

int findfirst(const std::string& pattern, ffblk* b, int attrib) { return Search::first(pattern, b, attrib); }

int findnext(ffblk* b) { return Search::advance(b); }

bool findall(const std::string& pattern, int attrib, const std::function<void(const ffblk&)>& f, bool with_dates) {
    return Search::all(pattern, attrib, f, with_dates);
}

std::string dirid(const std::string& dir) {
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    return d ? d->dir_id(p.parts) : "";
}

int remove(const std::string& path) {
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    return d && d->remove(p.parts) ? 0 : -1;
}

// A block that holds no listing, because it was never searched or its search found no drive, fails
// here before the drive is asked to remove anything.
int remove(const std::string& path, const ffblk& from) {
    const DosListing* found = Search::listing(from);
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    return found && d && d->remove(p.parts, found) ? 0 : -1;
}

int remove_own_hidden(const std::string& dir, const std::function<bool(std::string_view)>& ours) {
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    return d ? d->remove_own_hidden(p.parts, ours) : 0;
}

// Both paths must parse to the same drive, since a single drive does the work with the two
// component lists; otherwise the result is -1 and nothing is tried.
int link(const std::string& existing, const std::string& to, const std::string& part) {
    DosPath a = parse_path(existing), b = parse_path(to);
    Drive* d = drive_for(a.drive);
    return a.drive == b.drive && d && d->link(a.parts, b.parts, part) ? 0 : -1;
}

// Only the drive part of the path counts; the rest need not exist.
bool is_shelf(const std::string& path) {
    Drive* d = drive_for(parse_path(path).drive);
    return d && d->shelf();
}

namespace {

// Stands for a lock already taken: the constructor takes none, and the destructor gives it back.
// The drive is not owned and must outlive this object.
class DriveLock : public DirLock {
public:
    DriveLock(Drive* d, Components dir) : drive_(d), dir_(std::move(dir)) {}
    ~DriveLock() override { drive_->unlock(dir_); }
    // A copy would unlock the same directory a second time.
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;

private:
    Drive* drive_;
    Components dir_;
};

}  // namespace

Locked lockdir(const std::string& dir, std::unique_ptr<DirLock>& held) {
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    Locked r = d ? d->lock(p.parts) : Locked::missing;
    // `held` is touched only on success, and the components are moved only after lock has used
    // them. A lock that `held` already had is released here, after the new one is taken.
    if (r == Locked::held) held = std::make_unique<DriveLock>(d, std::move(p.parts));
    return r;
}

// A path without a drive comes back as given, so a record can still name it.
std::string host_path(const std::string& path) {
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    return d ? d->host_path(p.parts) : path;
}

void fail(const std::string& message, const std::string& path) {
    con::line(message);
    // The message goes through %s, so a percent sign in it is printed and not read as a format.
    sysrec::note(LOG_ERR, "%s %s%s", message.c_str(), host_path(path).c_str(), sysrec::ending().c_str());
    end_program(0);
}

std::string strf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vstrf(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace dos
