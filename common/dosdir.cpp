// The DOS directory layer, once for every kind of drive: which entries are
// shown and under which names, the order of a listing, how a component finds
// its entry, and what a read-only medium or file refuses.
#include <algorithm>

#include "dosname.h"
#include "volume.h"

namespace dos {

namespace {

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
        std::shared_ptr<const Listing> l = build(*d, dir.empty());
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

    bool shelf() const override { return vol_->shelf(); }

    int lock(const Components& dir) override {
        std::shared_ptr<VolumeDir> d = walk(dir, dir.size());
        return d ? d->lock() : -1;
    }

private:
    std::unique_ptr<Volume> vol_;
    // On a fixed medium, the directories of the last path walked, root first,
    // each with the component that led to it.
    std::vector<std::pair<std::string, std::shared_ptr<VolumeDir>>> walked_;
    std::string listed_id_;
    std::shared_ptr<const Listing> listed_;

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
        if (comp.find('~') != std::string::npos) {
            // Only an alias holds "~", and only the whole listing says which entry has it.
            std::shared_ptr<const Listing> l = build(d, true);
            if (!l) return false;
            for (int pass = 0; pass < 2 && raw.empty(); ++pass)
                for (const Listing::Item& it : l->items)
                    if (iequal(pass == 0 ? it.name() : l->raw(it), comp)) {
                        raw = l->raw(it);
                        break;
                    }
        } else {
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

    static std::shared_ptr<const Listing> build(VolumeDir& d, bool root) {
        auto l = std::make_shared<Listing>();
        // Entries come in chunks, so that the vector of a big directory is
        // never copied while it grows; or straight into place when the
        // volume knows their number.
        constexpr size_t kChunk = 4096;
        std::vector<std::vector<Listing::Item>> chunks;
        size_t count = 0, name_bytes = 0;
        const size_t hint = d.count_hint(name_bytes);
        const size_t first = root ? 0 : 2;
        if (hint) {
            l->items.reserve(first + hint);
            l->items.resize(first);
            l->raw_names.reserve(name_bytes + 8);
        }
        bool ok = d.list([&](std::string_view r, const RawEntry& e) {
            if (!shown(r)) return;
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
        if (!ok) return nullptr;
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
