// The DOS drive, once for every kind of volume.
#include "dos/drive.h"

#include <algorithm>
#include <unordered_set>

#include "dos/dir_memory.h"
#include "host/sysrec.h"

namespace dos {

namespace {

// The bytes a listing of a disc's directory may hold (24 an entry and its
// name): with the reader's own records and the aliases being worked out
// beside it, a program stays within 8 MiB. A directory past it comes one
// entry at a time, or not at all.
constexpr size_t kListBudget = 2 * 1024 * 1024;
bool plain_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string::npos && c.find('/') == std::string::npos;
}

}  // namespace

// A directory kept open for the paths through it. One the visit locked has
// its shown host names kept (as folded_hash) from its first lookup on, and
// kept up by the drive's own changes, so that a name it does not hold is
// known absent without reading the directory: while it is locked nothing
// else should write in it.
struct Drive::Pinned {
    Components at;
    std::shared_ptr<VolumeDir> dir;
    bool locked = false;
    bool indexed = false;
    // The names read, sorted; those the drive made or removed since beside them.
    std::vector<uint64_t> read;
    std::unordered_multiset<uint64_t> added, removed;

    void index(VolumeDir& d) {
        indexed = d.list([&](std::string_view h, const VolumeEntry&) {
            if (dos_visible(h)) read.push_back(folded_hash(h));
        }, false);
        std::sort(read.begin(), read.end());
    }
    bool holds(std::string_view h) const {
        const uint64_t x = folded_hash(h);
        auto [from, to] = std::equal_range(read.begin(), read.end(), x);
        return size_t(to - from) + added.count(x) > removed.count(x);
    }
    void add(std::string_view h) { change(h, removed, added); }
    void drop(std::string_view h) { change(h, added, removed); }
    // A change the drive made undoes the opposite one, or is noted.
    void change(std::string_view h, std::unordered_multiset<uint64_t>& undo,
                std::unordered_multiset<uint64_t>& note) {
        if (!indexed || !dos_visible(h)) return;
        const uint64_t x = folded_hash(h);
        auto it = undo.find(x);
        if (it != undo.end())
            undo.erase(it);
        else
            note.insert(x);
    }
};

Drive::Drive(std::unique_ptr<Volume> v) : vol_(std::move(v)), memory_(std::make_unique<DirMemory>()) {}
Drive::~Drive() = default;

std::shared_ptr<const DosListing> Drive::list(const Components& dir) {
    // The previous listing goes first: two big ones are never in memory at once.
    listed_.reset();
    listed_id_.clear();
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return nullptr;
    std::shared_ptr<const DosListing> l = read_listing(*d, dir.empty(), budget());
    if (l) {
        listed_id_ = d->id();
        listed_ = l;
        // A locked directory's first listing gives its names too.
        Pinned* pin = pinned_for(*d);
        if (pin && pin->locked && !pin->indexed) {
            for (const DosListing::Item& it : l->items)
                if (it.name() != "." && it.name() != "..") pin->read.push_back(folded_hash(l->host_name(it)));
            std::sort(pin->read.begin(), pin->read.end());
            pin->indexed = true;
        }
    }
    return l;
}

std::unique_ptr<ByteFile> Drive::open_read(const Components& file) {
    std::string h;
    std::shared_ptr<VolumeDir> d = parent(file);
    if (!d || !plain_component(file.back())) return nullptr;
    bool listed = false;
    switch (known(*d, file.back(), h, listed)) {
        case Known::absent: return nullptr;
        case Known::found: return listed ? d->open_listed(h) : d->open_read(h);
        case Known::unknown: break;
    }
    // The exact name first, as lookup takes it, without a second look.
    if (std::unique_ptr<ByteFile> f = d->open_read(file.back())) return f;
    // A hidden name has no other: what the exact one is not, nothing is.
    if (!dos_visible(file.back())) return nullptr;
    if (!lookup(*d, file.back(), h, nullptr) || h == file.back()) return nullptr;
    return d->open_read(h);
}

bool Drive::still(const Components& file, const std::string& identity) {
    std::shared_ptr<VolumeDir> d = parent(file);
    return d && plain_component(file.back()) && d->still(file.back(), identity);
}

std::unique_ptr<ByteFile> Drive::open_write(const Components& file) {
    std::string h;
    VolumeEntry e;
    std::shared_ptr<VolumeDir> d = writable_parent(file);
    if (!d) return nullptr;
    forget(*d);  // a new entry may take a listed alias
    if (lookup(*d, file.back(), h, &e)) return writable(e) ? d->open_write(h, false) : nullptr;
    if (!plain_component(file.back())) return nullptr;
    std::unique_ptr<ByteFile> f = d->open_write(file.back(), true);
    if (f)
        if (Pinned* pin = pinned_for(*d)) pin->add(file.back());
    return f;
}

std::unique_ptr<ReplacementFile> Drive::replacement(const Components& file, const std::string& part) {
    std::string h;
    std::shared_ptr<VolumeDir> d = writable_parent(file);
    if (!d || !writable_name(*d, file.back(), h)) return nullptr;
    std::unique_ptr<ReplacementFile> f = d->replacement(h, part);
    if (!f) return nullptr;
    forget(*d);
    // Listed before it is there: a lookup finds out and forgets it if the
    // file never comes.
    if (Pinned* pin = pinned_for(*d)) pin->add(h);
    return f;
}

bool Drive::remove(const Components& file, const DosListing* from) {
    std::string h;
    VolumeEntry e;
    std::shared_ptr<VolumeDir> d = writable_parent(file);
    if (!d) return false;
    if (!from && listed_ && d->id() == listed_id_) from = listed_.get();
    if (const DosListing::Item* it = from ? from->file(file.back()) : nullptr) {
        h = from->host_name(*it);
        if (!d->find(h, e)) return false;
    } else if (!lookup(*d, file.back(), h, &e)) {
        return false;
    }
    if (!writable(e) || !d->remove(h)) return false;
    if (Pinned* pin = pinned_for(*d)) pin->drop(h);
    return true;
}

int Drive::remove_own_hidden(const Components& dir, const std::function<bool(std::string_view)>& ours) {
    if (vol_->read_only()) return 0;
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return 0;
    // The listing just made of it saw every name: none hidden, none to go.
    if (listed_ && listed_id_ == d->id() && !listed_->hidden_files) return 0;
    std::vector<std::string> found;
    d->list([&](std::string_view h, const VolumeEntry& e) {
        if (!e.dir && !dos_visible(h) && ours(h)) found.emplace_back(h);
    }, false);
    int n = 0;
    for (const std::string& h : found) n += d->remove_own(h);
    return n;
}

bool Drive::link(const Components& existing, const Components& to, const std::string& part) {
    std::shared_ptr<VolumeDir> d = writable_parent(existing), d2 = writable_parent(to);
    if (!d || !d2 || d->id() != d2->id()) return false;
    std::string src, dst;
    VolumeEntry e;
    if (!lookup(*d, existing.back(), src, &e) || e.dir || !writable_name(*d, to.back(), dst)) return false;
    forget(*d);
    if (!d->link_beside(src, dst, part)) return false;
    if (Pinned* pin = pinned_for(*d)) pin->add(dst);
    return true;
}

Locked Drive::lock(const Components& dir) {
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return Locked::missing;
    Locked r = d->lock();
    if (r == Locked::held) {
        auto h = std::make_unique<Pinned>();
        h->at = dir;
        h->dir = std::move(d);
        h->locked = true;
        pinned_.push_back(std::move(h));
    }
    return r;
}

void Drive::keep(const Components& dir) {
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return;
    auto h = std::make_unique<Pinned>();
    h->at = dir;
    h->dir = std::move(d);
    pinned_.push_back(std::move(h));
}

void Drive::unlock(const Components& dir) {
    std::erase_if(pinned_, [&](const std::unique_ptr<Pinned>& h) { return h->locked && h->at == dir; });
}

std::string Drive::host_path(const Components& path) {
    std::string s;
    if (std::shared_ptr<VolumeDir> d = path.empty() ? nullptr : parent(path)) {
        std::string h;
        VolumeEntry e;
        s = d->host_path();
        if (!s.ends_with('/')) s += '/';
        return s + (lookup(*d, path.back(), h, &e) ? h : path.back());
    }
    if (std::shared_ptr<VolumeDir> root = walk(path, 0)) s = root->host_path();
    for (const std::string& c : path) {
        if (!s.ends_with('/')) s += '/';
        s += c;
    }
    return s;
}

// The host name a file put at `comp` takes: that of a regular file there
// that is not read-only, or the component itself when nothing is there.
bool Drive::writable_name(VolumeDir& d, const std::string& comp, std::string& h) {
    VolumeEntry e;
    if (lookup(d, comp, h, &e)) return writable(e);
    h = comp;
    return plain_component(comp);
}

void Drive::forget(VolumeDir& d) {
    memory_->forget(d.id());
    if (listed_ && d.id() == listed_id_) {
        listed_.reset();
        listed_id_.clear();
    }
}

std::shared_ptr<VolumeDir> Drive::parent(const Components& file) {
    return file.empty() ? nullptr : walk(file, file.size() - 1);
}

// What a read-only medium refuses, it refuses here: every write, create and
// remove goes through this, as DOS refuses them on a CD-ROM.
std::shared_ptr<VolumeDir> Drive::writable_parent(const Components& file) {
    return vol_->read_only() ? nullptr : parent(file);
}

// A regular file whose owner may write it: what a write, a replacement or a
// remove may touch.
bool Drive::writable(const VolumeEntry& e) { return !e.dir && !e.read_only; }

Drive::Pinned* Drive::pinned_for(const VolumeDir& d) {
    for (auto& h : pinned_)
        if (h->dir.get() == &d) return h.get();
    return nullptr;
}

std::shared_ptr<VolumeDir> Drive::walk(const Components& parts, size_t n) {
    // A pinned directory on the way: the walk starts there, not from the root.
    const Pinned* from = nullptr;
    for (const auto& h : pinned_)
        if (h->at.size() <= n && std::equal(h->at.begin(), h->at.end(), parts.begin()) &&
            (!from || h->at.size() > from->at.size() || (h->at.size() == from->at.size() && h->locked)))
            from = h.get();
    if (from) {
        std::shared_ptr<VolumeDir> cur = from->dir;
        for (size_t i = from->at.size(); i < n && cur; ++i) cur = step(*cur, parts[i]);
        return cur;
    }
    if (!vol_->unchanging()) walked_.clear();
    if (walked_.empty()) {
        std::shared_ptr<VolumeDir> root = vol_->root();
        if (!root) return nullptr;
        walked_.push_back({"", std::move(root)});
    }
    size_t have = 1;
    while (have < walked_.size() && have - 1 < n && walked_[have].first == parts[have - 1]) ++have;
    walked_.resize(have);
    for (size_t i = have - 1; i < n; ++i) {
        std::shared_ptr<VolumeDir> next = step(*walked_.back().second, parts[i]);
        if (!next) return nullptr;
        walked_.push_back({parts[i], std::move(next)});
    }
    std::shared_ptr<VolumeDir> d = walked_[n].second;
    if (!vol_->unchanging()) walked_.clear();
    return d;
}

// The subdirectory a component names: the exact host name first, as lookup
// takes it, without a second look.
std::shared_ptr<VolumeDir> Drive::step(VolumeDir& d, const std::string& comp) {
    if (!plain_component(comp)) return nullptr;
    std::string kept;
    bool listed = false;
    switch (known(d, comp, kept, listed)) {
        case Known::absent: return nullptr;
        case Known::found: return d.dir(kept);
        case Known::unknown: break;
    }
    if (std::shared_ptr<VolumeDir> next = d.dir(comp)) return next;
    std::string h;
    if (!lookup(d, comp, h, nullptr) || h == comp) return nullptr;
    return d.dir(h);
}

// One component: the exact host name first (a hidden name is reached so),
// then the DOS name, then the host name, both without regard to case.
bool Drive::lookup(VolumeDir& d, const std::string& comp, std::string& h, VolumeEntry* e) {
    if (!plain_component(comp)) return false;
    Pinned* pin = pinned_for(d);
    if (pin && !pin->locked) pin = nullptr;
    if (pin && !pin->indexed) pin->index(d);
    // Where the names are kept, a shown name none of them folds to is not there.
    if (pin && pin->indexed && dos_visible(comp) && !pin->holds(comp)) return false;
    VolumeEntry seen;
    if (d.find(comp, e ? *e : seen)) {
        h = comp;
        return true;
    }
    h.clear();
    // A hidden name is reached by its exact name only: no shown name or
    // alias equals it, whatever the case.
    if (!dos_visible(comp)) return false;
    // Only an alias holds "~"; any other DOS name is a host name's own.
    bool named = may_be_alias(comp) ? by_alias(d, comp, h) : by_folded_name(d, comp, !pin, h);
    return named && (!e || d.find(h, *e));
}

// Only the whole listing says which entry holds an alias: the DOS name
// first, then a host name that happens to look like one.
bool Drive::by_alias(VolumeDir& d, const std::string& comp, std::string& h) {
    std::string by_host;
    auto match = [&](const DosListing::Item& it, std::string_view host) {
        if (iequal(it.name(), comp)) {
            h = host;
            return false;
        }
        if (by_host.empty() && iequal(host, comp)) by_host = host;
        return true;
    };
    bool read = false;
    if (std::shared_ptr<const DosListing> l = alias_table(d, match, read))
        for (const DosListing::Item& it : l->items)
            if (!match(it, l->host_name(it))) break;
    if (h.empty()) h = by_host;
    return read && !h.empty();
}

// The host name equal to comp without regard to case: from the names kept
// of a directory that can say it is unchanged (`may_keep`), or as the volume
// finds it (an image bisects its records).
bool Drive::by_folded_name(VolumeDir& d, const std::string& comp, bool may_keep, std::string& h) {
    const std::string v = may_keep ? d.version() : "";
    DirMemory::Kept* k = v.empty() ? nullptr : memory_->at(d.id(), vol_->unchanging() ? "unchanging" : v);
    if (!k) return d.find_folded(comp, h);
    std::shared_ptr<const FoldedNames> names = k->names;
    if (!names) {
        auto n = std::make_shared<FoldedNames>();
        if (!d.list_names([&](std::string_view r, bool sure) { if (dos_visible(r)) n->add(r, sure); }))
            return false;
        n->done();
        k->names = names = std::move(n);
        memory_->kept();
    }
    return names->find(comp, h, [&](const std::string& c) {
        VolumeEntry e;
        return d.find(c, e);
    });
}

// Where a directory's names are kept at its version now, they answer for
// the exact name too (it is one of them when it is shown), so that neither
// is looked for on the volume. Only an exact name list could not vouch for
// (a link, a device) is looked at, as lookup would; an alias, a hidden name
// and a directory the visit locked go the usual way.
Drive::Known Drive::known(VolumeDir& d, const std::string& comp, std::string& h, bool& listed) {
    if (!dos_visible(comp) || may_be_alias(comp)) return Known::unknown;
    if (memory_->empty()) return Known::unknown;
    if (Pinned* pin = pinned_for(d); pin && pin->locked) return Known::unknown;
    // Kept as by_folded_name keeps them: only under a version the directory gives.
    const std::string v = d.version();
    if (v.empty()) return Known::unknown;
    const DirMemory::Kept* k = memory_->peek(d.id(), vol_->unchanging() ? "unchanging" : v);
    if (!k || !k->names) return Known::unknown;
    const FoldedNames& names = *k->names;
    VolumeEntry e;
    auto shown = [&](const std::string& c) { return d.find(c, e); };
    std::optional<bool> exact = names.holds(comp);
    if (exact && (*exact || shown(comp))) {
        h = comp;
        listed = *exact;
    } else if (names.find(comp, h, shown)) {
        listed = names.holds(h).value_or(false);
    } else {
        return Known::absent;
    }
    return Known::found;
}

// What a directory's kept names and aliases are checked against.
std::string Drive::version_of(VolumeDir& d) { return vol_->unchanging() ? "unchanging" : d.version(); }

size_t Drive::budget() const { return vol_->unchanging() ? kListBudget : SIZE_MAX; }

// The whole listing of d, which alone says which entry has which alias:
// worked out once while the directory stays as it was. One too big to hold
// goes to `f` entry by entry instead, and null comes back; `read` is false
// when d cannot be listed.
std::shared_ptr<const DosListing> Drive::alias_table(VolumeDir& d, const ListedEntry& f, bool& read) {
    read = true;
    DirMemory::Kept* k = memory_->at(d.id(), version_of(d));
    if (k && k->aliases) return k->aliases;
    std::shared_ptr<const DosListing> l;
    read = list_dos(d, true, budget(), &l, f);
    if (k && l) {
        k->aliases = l;
        memory_->kept();
    }
    return l;
}

bool Drive::each(const Components& dir, const EachEntry& f, bool with_dates) {
    listed_.reset();
    listed_id_.clear();
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return false;
    std::shared_ptr<const DosListing> l;
    if (!list_dos(*d, dir.empty(), budget(), &l, [&](const DosListing::Item& it, std::string_view host) {
            f(it, host, 0);
            return true;
        }, with_dates))
        return false;
    if (l)
        for (const DosListing::Item& it : l->items) f(it, l->host_name(it), with_dates ? l->date(it) : 0);
    return true;
}

std::string Drive::dir_id(const Components& dir) {
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    return d ? d->id() : "";
}


}  // namespace dos
