// The DOS drive, once for every kind of volume.
#include "drive.h"

#include <algorithm>

namespace dos {

namespace {

bool plain_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string::npos && c.find('/') == std::string::npos;
}

}  // namespace

// A directory kept open for the paths through it. One the visit locked has
// its shown host names kept by their upper-cased form from its first
// listing or lookup on, and kept up by the drive's own changes, so that
// finding a name there does not read the directory again: while it is
// locked nothing else should write in it.
struct Drive::Held {
    Components at;
    std::shared_ptr<VolumeDir> dir;
    bool locked = false;
    bool indexed = false;
    std::set<std::pair<std::string, std::string>> names;  // (upper-cased, host name)

    void add(std::string_view h) {
        if (indexed && dos_visible(h)) names.insert({upcased(h), std::string(h)});
    }
    void drop(const std::string& h) { names.erase({upcased(h), h}); }
};

Drive::Drive(std::unique_ptr<Volume> v) : vol_(std::move(v)) {}
Drive::~Drive() = default;

std::shared_ptr<const DosListing> Drive::list(const Components& dir) {
    // The previous listing goes first: two big ones are never held at once.
    listed_.reset();
    listed_id_.clear();
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return nullptr;
    std::shared_ptr<const DosListing> l = read_listing(*d, dir.empty());
    if (l) {
        listed_id_ = d->id();
        listed_ = l;
        Held* held = held_for(*d);
        if (held && held->locked && !held->indexed) {
            held->indexed = true;
            for (const DosListing::Item& it : l->items)
                if (it.name() != "." && it.name() != "..") held->add(l->host_name(it));
        }
    }
    return l;
}

std::unique_ptr<ByteFile> Drive::open_read(const Components& file) {
    std::string h;
    VolumeEntry e;
    std::shared_ptr<VolumeDir> d = parent(file);
    if (!d || !plain_component(file.back())) return nullptr;
    // The exact name first, as lookup takes it, without a second look.
    if (std::unique_ptr<ByteFile> f = d->open_read(file.back())) return f;
    if (!lookup(*d, file.back(), h, e) || e.dir || h == file.back()) return nullptr;
    return d->open_read(h);
}

std::unique_ptr<ByteFile> Drive::open_write(const Components& file) {
    if (vol_->read_only()) return nullptr;
    std::string h;
    VolumeEntry e;
    std::shared_ptr<VolumeDir> d = parent(file);
    if (!d) return nullptr;
    forget(*d);  // a new entry may take a listed alias
    if (lookup(*d, file.back(), h, e)) {
        if (e.dir || e.read_only) return nullptr;
        return d->open_write(h, false);
    }
    if (!plain_component(file.back())) return nullptr;
    std::unique_ptr<ByteFile> f = d->open_write(file.back(), true);
    if (f)
        if (Held* held = held_for(*d)) held->add(file.back());
    return f;
}

std::unique_ptr<NewFile> Drive::replace(const Components& file, const std::string& part) {
    if (vol_->read_only()) return nullptr;
    std::string h;
    std::shared_ptr<VolumeDir> d = parent(file);
    if (!d || !writable_name(*d, file.back(), h)) return nullptr;
    std::unique_ptr<NewFile> f = d->create_beside(h, part);
    if (!f) return nullptr;
    forget(*d);
    // Listed before it is there: a lookup finds out and forgets it if the
    // file never comes.
    if (Held* held = held_for(*d)) held->add(h);
    return f;
}

bool Drive::remove(const Components& file, const DosListing* from) {
    if (vol_->read_only()) return false;
    std::string h;
    VolumeEntry e;
    std::shared_ptr<VolumeDir> d = parent(file);
    if (!d) return false;
    if (!from && listed_ && d->id() == listed_id_) from = listed_.get();
    if (const DosListing::Item* it = from ? from->file(file.back()) : nullptr) {
        h = from->host_name(*it);
        if (!d->find(h, e)) return false;
    } else if (!lookup(*d, file.back(), h, e)) {
        return false;
    }
    if (e.dir || e.read_only) return false;
    if (!d->remove(h)) return false;
    if (Held* held = held_for(*d)) held->drop(h);
    return true;
}

bool Drive::rename(const Components& from, const Components& to) {
    if (vol_->read_only()) return false;
    std::shared_ptr<VolumeDir> d = parent(from), d2 = parent(to);
    if (!d || !d2 || d->id() != d2->id()) return false;
    std::string src, dst;
    VolumeEntry e;
    if (!lookup(*d, from.back(), src, e) || e.dir || !writable_name(*d, to.back(), dst)) return false;
    forget(*d);
    if (!d->rename(src, dst)) return false;
    if (Held* held = held_for(*d)) {
        held->drop(src);
        held->add(dst);
    }
    return true;
}

Locked Drive::lock(const Components& dir) {
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return Locked::missing;
    Locked r = d->lock();
    if (r == Locked::held) {
        auto h = std::make_unique<Held>();
        h->at = dir;
        h->dir = std::move(d);
        h->locked = true;
        held_.push_back(std::move(h));
    }
    return r;
}

void Drive::keep(const Components& dir) {
    std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
    if (!d) return;
    auto h = std::make_unique<Held>();
    h->at = dir;
    h->dir = std::move(d);
    held_.push_back(std::move(h));
}

void Drive::unlock(const Components& dir) {
    std::erase_if(held_, [&](const std::unique_ptr<Held>& h) { return h->locked && h->at == dir; });
}

std::string Drive::host_path(const Components& path) {
    std::string s;
    if (std::shared_ptr<VolumeDir> d = path.empty() ? nullptr : parent(path)) {
        std::string h;
        VolumeEntry e;
        s = d->host_path();
        if (!s.ends_with('/')) s += '/';
        return s + (lookup(*d, path.back(), h, e) ? h : path.back());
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
    if (lookup(d, comp, h, e)) return !e.dir && !e.read_only;
    h = comp;
    return plain_component(comp);
}

void Drive::forget(VolumeDir& d) {
    if (listed_ && d.id() == listed_id_) {
        listed_.reset();
        listed_id_.clear();
    }
}

std::shared_ptr<VolumeDir> Drive::parent(const Components& file) {
    return file.empty() ? nullptr : walk(file, file.size() - 1);
}

Drive::Held* Drive::held_for(const VolumeDir& d) {
    for (auto& h : held_)
        if (h->dir.get() == &d) return h.get();
    return nullptr;
}

std::shared_ptr<VolumeDir> Drive::walk(const Components& parts, size_t n) {
    // A held directory on the way: the walk starts there, not from the root.
    const Held* from = nullptr;
    for (const auto& h : held_)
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
    if (std::shared_ptr<VolumeDir> next = d.dir(comp)) return next;
    std::string h;
    VolumeEntry e;
    if (!lookup(d, comp, h, e) || !e.dir || h == comp) return nullptr;
    return d.dir(h);
}

// One component: the exact host name first (a hidden name is reached so),
// then the DOS name, then the host name, both without regard to case.
bool Drive::lookup(VolumeDir& d, const std::string& comp, std::string& h, VolumeEntry& e) {
    if (!plain_component(comp)) return false;
    Held* held = held_for(d);
    if (held && (!held->locked || !held->indexed)) held = nullptr;
    // Where the names are kept, a shown name that is not among them is not there.
    if (held && dos_visible(comp) && !held->names.contains({upcased(comp), comp})) {
    } else if (d.find(comp, e)) {
        h = comp;
        return true;
    }
    h.clear();
    if (may_be_alias(comp)) {
        std::shared_ptr<const DosListing> l = read_listing(d, true);
        if (!l) return false;
        for (int pass = 0; pass < 2 && h.empty(); ++pass)
            for (const DosListing::Item& it : l->items)
                if (iequal(pass == 0 ? it.name() : l->host_name(it), comp)) {
                    h = l->host_name(it);
                    break;
                }
        return !h.empty() && d.find(h, e);
    }
    // Otherwise the name is a host name's own, without regard to case.
    if (Held* locked = held_for(d); locked && locked->locked) {
        if (!locked->indexed) {
            locked->indexed = true;
            if (!d.list([&](std::string_view r, const VolumeEntry&) { locked->add(r); }, false)) {
                locked->indexed = false;
                locked->names.clear();
                return false;
            }
        }
        held = locked;
        const std::string up = upcased(comp);
        for (auto it = held->names.lower_bound({up, ""}); it != held->names.end() && it->first == up;) {
            if (d.find(it->second, e)) {
                h = it->second;
                return true;
            }
            it = held->names.erase(it);  // gone by another hand
        }
        return false;
    }
    const std::string version = d.version();
    if (version.empty()) {
        bool ok = d.list(
            [&](std::string_view r, const VolumeEntry&) {
                if (dos_visible(r) && iequal(r, comp) && (h.empty() || r < h)) h = r;
            },
            false);
        return ok && !h.empty() && d.find(h, e);
    }
    constexpr size_t kNamedDirs = 16;  // a visit's requests come from a few directories
    Names& n = names_[d.id()];
    if (n.version != version) {
        if (names_.size() > kNamedDirs) {
            names_.clear();
            return lookup(d, comp, h, e);
        }
        n.names.clear();
        n.version.clear();
        bool ok = d.list(
            [&](std::string_view r, const VolumeEntry&) {
                if (dos_visible(r)) n.names.insert({upcased(r), std::string(r)});
            },
            false);
        if (!ok) return false;
        n.version = version;
    }
    auto it = n.names.lower_bound({upcased(comp), ""});
    if (it == n.names.end() || it->first != upcased(comp)) return false;
    h = it->second;
    return d.find(h, e);
}

}  // namespace dos
