// The DOS directory layer, once for every kind of drive: which entries are
// shown and under which names, the order of a listing, how a component finds
// its entry, and what a read-only medium or file refuses.
#include <algorithm>
#include <deque>

#include "dosname.h"
#include "sysrec.h"
#include "volume.h"

namespace dos {

namespace {

// The bytes a listing of a disc's directory may hold (24 an entry and its
// name): with the reader's own records and the aliases being worked out
// beside it, a program stays within 8 MiB. A directory past it comes one
// entry at a time, or not at all.
constexpr size_t kListBudget = 2 * 1024 * 1024;
// Alias tables kept for the directories they were worked out for.
constexpr size_t kAliasBudget = 2 * 1024 * 1024;

size_t bytes_of(const Listing& l) { return l.items.size() * sizeof(Listing::Item) + l.raw_names.size(); }

bool plain_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string::npos && c.find('/') == std::string::npos;
}

// A raw name DOS programs may see in a listing.
bool shown(std::string_view r) { return !r.empty() && !is_hidden(r) && r.find('\0') == std::string_view::npos; }

uint8_t attr_of(const RawEntry& e) {
    if (e.dir) return kAttrDir;
    return e.read_only ? kAttrArchive | kAttrReadOnly : kAttrArchive;
}

class DosDrive : public Drive {
public:
    explicit DosDrive(std::unique_ptr<Volume> v) : vol_(std::move(v)) {}

    std::shared_ptr<const Listing> list(const Components& dir) override {
        // The previous listing goes first: two big ones are never held at once.
        forget();
        std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
        if (!d) return nullptr;
        bool too_big = false;
        std::shared_ptr<const Listing> l = build(*d, dir.empty(), budget(), too_big);
        if (l) {
            listed_id_ = d->id();
            listed_ = l;
        }
        return l;
    }

    std::unique_ptr<ByteFile> open_read(const Components& file) override {
        std::string raw;
        RawEntry e;
        std::shared_ptr<VolumeDir> d = parent(file);
        if (!d || !lookup(*d, file.back(), raw, e) || e.dir) return nullptr;
        return d->open_read(raw);
    }

    std::unique_ptr<ByteFile> open_write(const Components& file) override {
        if (vol_->read_only()) return nullptr;
        std::string raw;
        RawEntry e;
        std::shared_ptr<VolumeDir> d = parent(file);
        if (!d) return nullptr;
        if (d->id() == listed_id_) forget();  // a new entry may take a listed alias
        if (lookup(*d, file.back(), raw, e)) {
            if (e.dir || e.read_only) return nullptr;
            return d->open_write(raw, false);
        }
        if (!plain_component(file.back())) return nullptr;
        return d->open_write(file.back(), true);
    }

    bool remove(const Components& file) override {
        if (vol_->read_only()) return false;
        std::string raw;
        RawEntry e;
        std::shared_ptr<VolumeDir> d = parent(file);
        if (!d) return false;
        // A name the last listing returned means the entry it named then: as
        // on DOS, deleting one entry does not move another's alias onto it.
        if (const Listing::Item* it = listed(*d, file.back())) {
            raw = listed_->raw(*it);
            if (!d->find(raw, e)) return false;
        } else if (!lookup(*d, file.back(), raw, e)) {
            return false;
        }
        if (e.dir || e.read_only) return false;
        return d->remove(raw);
    }

    bool rename(const Components& from, const Components& to) override {
        if (vol_->read_only()) return false;
        std::shared_ptr<VolumeDir> d = parent(from), d2 = parent(to);
        if (!d || !d2 || d->id() != d2->id()) return false;
        std::string src, dst;
        RawEntry e;
        if (!lookup(*d, from.back(), src, e) || e.dir) return false;
        if (lookup(*d, to.back(), dst, e)) {
            if (e.dir || e.read_only) return false;
        } else if (plain_component(to.back())) {
            dst = to.back();
        } else {
            return false;
        }
        if (d->id() == listed_id_) forget();
        return d->rename(src, dst);
    }

    int lock(const Components& dir) override {
        std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
        return d ? d->lock() : -1;
    }

    bool each(const Components& dir, const std::function<void(const Listing::Item&)>& f) override {
        forget();
        std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
        if (!d) return false;
        bool too_big = false;
        if (std::shared_ptr<const Listing> l = build(*d, dir.empty(), budget(), too_big)) {
            for (const Listing::Item& it : l->items) f(it);
            return true;
        }
        return too_big && stream(*d, dir.empty(), f);
    }

    std::string dir_id(const Components& dir) override {
        std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
        return d ? d->id() : "";
    }

    std::optional<uint64_t> capacity(const Components&) override { return vol_->capacity(); }

private:
    std::unique_ptr<Volume> vol_;
    // On a fixed medium, the directories of the last path walked, root first,
    // each with the component that led to it.
    std::vector<std::pair<std::string, std::shared_ptr<VolumeDir>>> walked_;
    std::string listed_id_;
    std::shared_ptr<const Listing> listed_;
    // Alias tables, newest last, each with its directory's id and stamp.
    struct Aliases {
        std::string id, stamp;
        std::shared_ptr<const Listing> l;
    };
    std::deque<Aliases> aliases_;
    size_t alias_bytes_ = 0;

    size_t budget() const { return vol_->fixed() ? kListBudget : SIZE_MAX; }

    // The whole listing of d, which alone says which entry has which alias:
    // worked out once while the directory stays as it was. Null when d
    // cannot be listed, `too_big` when it cannot be held.
    std::shared_ptr<const Listing> alias_table(VolumeDir& d, bool& too_big) {
        std::string id = d.id(), stamp = vol_->fixed() ? "fixed" : d.stamp();
        for (auto it = aliases_.begin(); it != aliases_.end(); ++it)
            if (it->id == id) {
                if (!stamp.empty() && it->stamp == stamp) return it->l;
                alias_bytes_ -= bytes_of(*it->l);
                aliases_.erase(it);
                break;
            }
        std::shared_ptr<const Listing> l = build(d, true, budget(), too_big);
        if (!l || stamp.empty() || id.empty()) return l;
        // The newest stays whatever its size (a host directory's may be
        // big); older ones go while the tables would pass the budget.
        size_t n = bytes_of(*l);
        while (!aliases_.empty() && alias_bytes_ + n > kAliasBudget) {
            alias_bytes_ -= bytes_of(*aliases_.front().l);
            aliases_.pop_front();
        }
        aliases_.push_back({id, stamp, l});
        alias_bytes_ += n;
        return l;
    }

    // A directory too big to hold, when every shown name is 8.3 and the
    // volume gives them in order: such a name is its own DOS name, so the
    // entries go out as they come. A first pass makes sure, so a directory
    // that cannot be listed so is never listed in part.
    bool stream(VolumeDir& d, bool root, const std::function<void(const Listing::Item&)>& f) {
        std::string prev, name;
        bool ok = true;
        size_t n = 0;
        bool read = d.list(
            [&](std::string_view r, const RawEntry&) {
                if (!ok || !shown(r)) return;
                name = upcased(r);
                if (!is_83(name) || (n++ && name <= prev)) ok = false;
                prev.swap(name);
            },
            false);
        if (!read || !ok) {
            sysrec::note(LOG_ERR, "directory %s of a disc is too big to list and is read as damaged",
                         sysrec::shown(d.id()).c_str());
            return false;
        }
        if (!root)
            for (const char* dot : {".", ".."}) {
                Listing::Item it;
                it.attr = kAttrDir;
                std::memcpy(it.dos, dot, std::strlen(dot));
                f(it);
            }
        return d.list(
            [&](std::string_view r, const RawEntry& e) {
                if (!shown(r)) return;
                Listing::Item it;
                it.attr = attr_of(e);
                it.set_size(e.dir ? 0 : e.size);
                name = upcased(r);
                std::memcpy(it.dos, name.data(), std::min(name.size(), sizeof it.dos));
                f(it);
            },
            true);
    }

    void forget() {
        listed_.reset();
        listed_id_.clear();
    }

    std::shared_ptr<VolumeDir> parent(const Components& file) {
        return file.empty() ? nullptr : walk(file, file.size() - 1);
    }

    std::shared_ptr<VolumeDir> walk(const Components& parts, size_t n) {
        if (!vol_->fixed()) walked_.clear();
        if (walked_.empty()) {
            std::shared_ptr<VolumeDir> root = vol_->root();
            if (!root) return nullptr;
            walked_.push_back({"", std::move(root)});
        }
        size_t have = 1;
        while (have < walked_.size() && have - 1 < n && walked_[have].first == parts[have - 1]) ++have;
        walked_.resize(have);
        for (size_t i = have - 1; i < n; ++i) {
            std::string raw;
            RawEntry e;
            VolumeDir& cur = *walked_.back().second;
            if (!lookup(cur, parts[i], raw, e) || !e.dir) return nullptr;
            std::shared_ptr<VolumeDir> next = cur.dir(raw);
            if (!next) return nullptr;
            walked_.push_back({parts[i], std::move(next)});
        }
        std::shared_ptr<VolumeDir> d = walked_[n].second;
        if (!vol_->fixed()) walked_.clear();
        return d;
    }

    // The remembered listing's entry of exactly this DOS name, when the
    // listing is of d.
    const Listing::Item* listed(VolumeDir& d, const std::string& comp) const {
        if (!listed_ || d.id() != listed_id_) return nullptr;
        const auto& items = listed_->items;
        auto from = items.begin();
        if (items.size() >= 2 && items[0].name() == "." && items[1].name() == "..") from += 2;
        auto it = std::lower_bound(from, items.end(), std::string_view(comp),
                                   [](const Listing::Item& a, std::string_view b) { return a.name() < b; });
        return it != items.end() && it->name() == comp && !is_subdir(it->attr) ? &*it : nullptr;
    }

    // One component: the exact raw name first (a hidden name is reached so),
    // then the DOS name, then the raw name, both without regard to case.
    bool lookup(VolumeDir& d, const std::string& comp, std::string& raw, RawEntry& e) {
        if (!plain_component(comp)) return false;
        if (d.find(comp, e)) {
            raw = comp;
            return true;
        }
        raw.clear();
        // A directory too big to hold has no aliases: all its names are 8.3.
        bool alias = comp.find('~') != std::string::npos, too_big = false;
        if (alias) {
            // Only an alias holds "~", and only the whole listing says which entry has it.
            std::shared_ptr<const Listing> l = alias_table(d, too_big);
            if (!l && !too_big) return false;
            if (l)
                for (int pass = 0; pass < 2 && raw.empty(); ++pass)
                    for (const Listing::Item& it : l->items)
                        if (iequal(pass == 0 ? it.name() : l->raw(it), comp)) {
                            raw = l->raw(it);
                            break;
                        }
        }
        if (raw.empty() && (!alias || too_big)) {
            // Without "~" it is no alias: of the raw names that upper-case to
            // it, the first in byte order has it as its DOS name, and the same
            // one is the match without case when it is not 8.3.
            bool ok = d.list(
                [&](std::string_view r, const RawEntry&) {
                    if (shown(r) && iequal(r, comp) && (raw.empty() || r < raw)) raw = r;
                },
                false);
            if (!ok) return false;
        }
        return !raw.empty() && d.find(raw, e);
    }

    static std::shared_ptr<const Listing> build(VolumeDir& d, bool root, size_t budget, bool& too_big) {
        auto l = std::make_shared<Listing>();
        // Entries come in chunks, so that the vector of a big directory is
        // never copied while it grows; or straight into place when the
        // volume knows their number.
        constexpr size_t kChunk = 4096;
        std::vector<std::vector<Listing::Item>> chunks;
        size_t count = 0, name_bytes = 0;
        const size_t hint = d.count_hint(name_bytes);
        const size_t first = root ? 0 : 2;
        if (hint && hint * sizeof(Listing::Item) + name_bytes > budget) {
            too_big = true;
            return nullptr;
        }
        if (hint) {
            l->items.reserve(first + hint);
            l->items.resize(first);
            l->raw_names.reserve(name_bytes + 8);
        }
        bool ok = d.list([&](std::string_view r, const RawEntry& e) {
            if (!shown(r) || too_big) return;
            if ((count + 1) * sizeof(Listing::Item) + l->raw_names.size() + r.size() > budget) {
                too_big = true;
                chunks.clear();
                std::string().swap(l->raw_names);
                return;
            }
            if (!hint && (chunks.empty() || chunks.back().size() == kChunk)) {
                chunks.emplace_back();
                chunks.back().reserve(kChunk);
            }
            Listing::Item it;
            it.raw = uint32_t(l->raw_names.size());
            it.attr = attr_of(e);
            it.set_size(e.dir ? 0 : e.size);
            l->raw_names.append(r);
            l->raw_names += '\0';
            if (hint)
                l->items.push_back(it);
            else
                chunks.back().push_back(it);
            ++count;
        }, true);
        if (!ok || too_big) return nullptr;
        if (!hint) {
            l->items.reserve(first + count);
            l->items.resize(first);
        }
        if (!root) {
            int k = 0;
            for (const char* dot : {".", ".."}) {
                Listing::Item& it = l->items[k++];
                it.attr = kAttrDir;
                it.raw = uint32_t(l->raw_names.size());
                l->raw_names.append(dot);
                l->raw_names += '\0';
                std::memcpy(it.dos, dot, std::strlen(dot));
            }
        }
        for (auto& c : chunks) {
            l->items.insert(l->items.end(), c.begin(), c.end());
            std::vector<Listing::Item>().swap(c);
        }
        struct Table : NameTable {
            Listing& l;
            size_t first;
            Table(Listing& ls, size_t f) : l(ls), first(f) {}
            size_t size() const override { return l.items.size() - first; }
            std::string_view host(size_t i) const override { return l.raw(l.items[first + i]); }
            char* dos(size_t i) override { return l.items[first + i].dos; }
        } names(*l, first);
        dos_names(names);
        std::sort(l->items.begin() + long(first), l->items.end(),
                  [](const Listing::Item& a, const Listing::Item& b) { return a.name() < b.name(); });
        return l;
    }
};

}  // namespace

std::unique_ptr<Drive> make_drive(std::unique_ptr<Volume> v) { return std::make_unique<DosDrive>(std::move(v)); }

}  // namespace dos
