// A volume backed by an ISO 9660 image file or CD-ROM block device: the
// lazy reader's directories as volume entries. The medium never changes, so
// the drive keeps the directories of the last path open.
#include <algorithm>
#include <numeric>

#include "iso9660/iso9660.h"
#include "volumes/volume.h"

namespace dos {

namespace {

// A directory of at most this many bytes of records is read whole for a
// lookup: one read, where a search would take several.
constexpr uint32_t kWhole = 64 * 1024;
// Up to this size a listing holds the whole directory, in whatever order
// its records lie; past it, records stream through in the order of their
// names' bases, as a mastering tool sorts them, so memory stays small.
constexpr uint32_t kHold = 3 * 1024 * 1024;
// Records of one base held at once while a big directory streams.
constexpr size_t kGroupMax = 16384;

using iso9660::Entry;
using iso9660::Listing;

// Of several records with one name, the first file's, else the first
// associated one's: a CD-ROM driver finds the file itself by the name.
bool better(const Entry& cand, const Entry* best) { return !best || (best->assoc && !cand.assoc); }

bool inside(const iso9660::Image& img, iso9660::DirRef d) {
    uint64_t start = uint64_t(d.extent) * 2048;
    return start <= img.size() && d.size <= img.size() - start;
}

class ImageDir : public VolumeDir {
public:
    ImageDir(std::shared_ptr<iso9660::Image> img, iso9660::DirRef ref, std::string path)
        : img_(std::move(img)), ref_(ref), path_(std::move(path)) {}

    bool list(const std::function<void(std::string_view, const VolumeEntry&)>& each, bool) override {
        if (held() || ref_.size <= kHold) {
            if (!hold()) return false;
            for (uint32_t i : by_name_) each(name(i), raw(*l_, l_->entries[i]));
            return true;
        }
        return stream(each);
    }

    size_t count_hint(size_t& name_bytes) const override {
        name_bytes = 0;
        if (!held()) return 0;
        for (uint32_t i : by_name_) name_bytes += name(i).size() + 1;
        return by_name_.size();
    }

    bool find(const std::string& name, VolumeEntry& e) override {
        const Entry* hit = entry(name);
        if (hit) e = raw(*hit_l_, *hit);
        return hit;
    }

    std::unique_ptr<VolumeDir> dir(const std::string& name) override {
        const Entry* hit = entry(name);
        if (!hit || !hit->dir || !inside(*img_, hit->where)) return nullptr;
        return std::make_unique<ImageDir>(img_, hit->where, path_ + "/" + name);
    }

    std::unique_ptr<ByteFile> open_read(const std::string& name) override {
        const Entry* hit = entry(name);
        if (!hit || hit->dir) return nullptr;
        return img_->open(*hit_l_, *hit);
    }

    std::string id() const override { return std::to_string(ref_.extent); }
    std::string host_path() const override { return path_; }

private:
    std::shared_ptr<iso9660::Image> img_;
    iso9660::DirRef ref_;
    std::string path_;  // the image's, then the names inside it
    std::shared_ptr<const Listing> l_;  // the whole directory, when held
    std::vector<uint32_t> by_name_;
    // The entry the last lookup found, in a listing of its own when the
    // directory is not held.
    std::string hit_name_;
    const Entry* hit_ = nullptr;
    const Listing* hit_l_ = nullptr;
    Listing found_;

    bool held() const { return l_ != nullptr; }

    // A damaged file lists with its recorded size, as the disc says; only its open fails.
    static VolumeEntry raw(const Listing& l, const Entry& e) { return {e.dir, true, l.size(e), uint32_t(e.date) << 16}; }

    std::string_view name(uint32_t i) const { return l_->name(l_->entries[i]); }

    bool hold() {
        if (held()) return true;
        l_ = img_->list(ref_);
        if (!l_) return false;
        // By name, for lookups; of several records with one name only one
        // is reachable by it, so only that one is listed.
        by_name_.resize(l_->entries.size());
        std::iota(by_name_.begin(), by_name_.end(), 0);
        std::stable_sort(by_name_.begin(), by_name_.end(), [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
        size_t out = 0;
        for (size_t i = 0; i < by_name_.size();) {
            size_t j = i;
            const Entry* best = nullptr;
            uint32_t pick = by_name_[i];
            for (; j < by_name_.size() && name(by_name_[j]) == name(by_name_[i]); ++j)
                if (better(l_->entries[by_name_[j]], best)) best = &l_->entries[pick = by_name_[j]];
            by_name_[out++] = pick;
            i = j;
        }
        by_name_.resize(out);
        return true;
    }

    const Entry* entry(const std::string& raw_name) {
        if (hit_ && raw_name == hit_name_) return hit_;
        hit_ = nullptr;
        hit_name_ = raw_name;
        if (!held() && ref_.size > kWhole && !search(raw_name)) {
            if (ref_.size > kHold) {
                scan(raw_name);
                return hit_;
            }
        }
        if (hit_) return hit_;
        if (!hold()) return nullptr;
        std::string_view n = raw_name;
        auto it = std::lower_bound(by_name_.begin(), by_name_.end(), n,
                                   [&](uint32_t a, std::string_view b) { return name(a) < b; });
        if (it == by_name_.end() || name(*it) != n) return nullptr;
        hit_l_ = l_.get();
        return hit_ = &l_->entries[*it];
    }

    // Keeps a copy of the entry `e` of the one-entry listing `from`.
    void take(const Listing& from) {
        found_ = from;
        hit_l_ = &found_;
        hit_ = &found_.entries.back();
    }

    // The records of the name's base, found by a search over the sectors;
    // false when the directory's order cannot be trusted and did not give
    // the name. A miss it can vouch for is still checked by a whole walk:
    // a directory written out of order must not lose names.
    bool search(const std::string& want) {
        std::string_view base = iso9660::name_base(want);
        uint64_t from = 0;
        if (!img_->seek(ref_, base, from)) return false;
        std::string last;
        bool have = false;
        const Entry* best = nullptr;
        img_->each(ref_, from, true, [&](const Listing& one, const Entry& e) {
            std::string_view n = one.name(e), b = iso9660::name_base(n);
            if (b < last) return false;  // out of order: only a whole walk can tell
            last.assign(b);
            if (b > base) return false;
            if (n == want && better(e, best)) {
                take(one);
                best = hit_;
                have = true;
                if (!e.assoc) return false;
            }
            return true;
        });
        return have;
    }

    // Every record, in order, for a name no search found.
    void scan(const std::string& want) {
        const Entry* best = nullptr;
        img_->each(ref_, 0, false, [&](const Listing& one, const Entry& e) {
            if (one.name(e) != want || !better(e, best)) return true;
            take(one);
            best = hit_;
            return e.assoc;
        });
    }

    // A directory too big to hold, in groups of one base: each group is put
    // in order of names and stripped of the names it repeats. The bases must
    // come in order; a directory whose do not is read as damaged.
    bool stream(const std::function<void(std::string_view, const VolumeEntry&)>& each) {
        struct Item {
            std::string name;
            VolumeEntry e;
            bool assoc;
            size_t seq;
        };
        std::vector<Item> group;
        std::string base;
        bool ok = true, first = true;
        auto flush = [&] {
            std::sort(group.begin(), group.end(), [](const Item& a, const Item& b) {
                return a.name != b.name ? a.name < b.name : a.seq < b.seq;
            });
            for (size_t i = 0; i < group.size();) {
                size_t pick = i, j = i;
                for (; j < group.size() && group[j].name == group[i].name; ++j)
                    if (group[pick].assoc && !group[j].assoc) pick = j;
                each(group[pick].name, group[pick].e);
                i = j;
            }
            group.clear();
        };
        size_t seq = 0;
        bool read = img_->each(ref_, 0, false, [&](const Listing& one, const Entry& e) {
            std::string_view n = one.name(e), b = iso9660::name_base(n);
            if (first || b != base) {
                if (!first && b < base) return ok = false;
                flush();
                base.assign(b);
                first = false;
            }
            if (group.size() >= kGroupMax) return ok = false;
            group.push_back({std::string(n), raw(one, e), e.assoc, seq++});
            return true;
        });
        if (!read || !ok) return false;
        flush();
        return true;
    }
};

class ImageVolume : public Volume {
public:
    explicit ImageVolume(const std::string& path) : img_(iso9660::Image::open(path)), path_(path) {}
    std::unique_ptr<VolumeDir> root() override {
        if (!img_) return nullptr;
        // A root whose records the image cannot hold is an unreadable disc.
        if (!inside(*img_, img_->root())) return nullptr;
        return std::make_unique<ImageDir>(img_, img_->root(), path_);
    }
    bool read_only() const override { return true; }
    bool unchanging() const override { return true; }
    std::optional<uint64_t> capacity(const std::vector<std::string>&) const override {
        if (!img_) return std::nullopt;
        return img_->size();
    }
    void release() override {
        if (img_) img_->release();
    }
    bool resume(const std::string& entry) override { return img_ && img_->resume(entry); }

private:
    std::shared_ptr<iso9660::Image> img_;
    std::string path_;
};

}  // namespace

std::unique_ptr<Volume> image_volume(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return nullptr;
    return std::make_unique<ImageVolume>(path);
}

}  // namespace dos
