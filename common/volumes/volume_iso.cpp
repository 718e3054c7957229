// A volume backed by an ISO 9660 image file or CD-ROM block device: the
// lazy reader's directories as volume entries. The medium never changes, so
// the drive keeps the directories of the last path open.
#include <algorithm>
#include <numeric>
#include <utility>

#include "iso9660/iso9660.h"
#include "volumes/volume.h"

namespace dos {

namespace {

// A directory of at most this many bytes of records is read whole for a
// lookup: one read, where a search would take several.
constexpr uint32_t kWhole = 64 * 1024;
// Up to this size a listing holds the whole directory; past it, every
// record streams through as the disc holds it, and the drive puts them in
// order in bounded memory.
constexpr uint32_t kHold = 3 * 1024 * 1024;
// Prefixes a lookup without regard to case tries by bisection before it
// walks the whole directory: two a letter on a disc whose names are in one
// case.
constexpr int kFoldedProbes = 64;

using iso9660::Entry;
using iso9660::Listing;

bool inside(const iso9660::Image& img, iso9660::DirRef d) {
    uint64_t start = uint64_t(d.extent) * 2048;
    return start <= img.size() && d.size <= img.size() - start;
}

class ImageDir : public VolumeDir {
public:
    ImageDir(std::shared_ptr<iso9660::Image> img, iso9660::DirRef ref, std::string path)
        : img_(std::move(img)), ref_(ref), path_(std::move(path)) {}

    bool list(const std::function<void(std::string_view, const VolumeEntry&)>& each, bool) override {
        if (whole() || ref_.size <= kHold) {
            if (!hold()) return false;
            for (uint32_t i : by_name_) each(name(i), raw(*l_, l_->entries[i]));
            return true;
        }
        return img_->each(ref_, 0, false, [&](const Listing& one, const Entry& e) {
            each(one.name(e), raw(one, e));
            return true;
        });
    }
    bool repeats_names() const override { return !whole() && ref_.size > kHold; }

    size_t count_hint(size_t& name_bytes) const override {
        name_bytes = 0;
        if (!whole()) return 0;
        for (uint32_t i : by_name_) name_bytes += name(i).size() + 1;
        return by_name_.size();
    }

    bool find(const std::string& name, VolumeEntry& e) override {
        const Entry* hit = entry(name);
        if (hit) e = raw(*hit_l_, *hit);
        return hit;
    }

    bool find_folded(const std::string& want, std::string& out) override {
        out.clear();
        if (whole() || ref_.size <= kHold) {
            if (!hold()) return false;
            // By name, so the first that matches is the first in byte order.
            for (uint32_t i : by_name_)
                if (iequal(name(i), want)) {
                    out = name(i);
                    return true;
                }
            return false;
        }
        std::string p;
        int probes = 0;
        if (folded(p, iso9660::name_base(want), want, out, probes) == Found::unknown) {
            out.clear();
            img_->each(ref_, 0, false, [&](const Listing& one, const Entry& e) {
                std::string_view n = one.name(e);
                if (iequal(n, want) && (out.empty() || n < out)) out = n;
                return true;
            });
        }
        return !out.empty();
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
    std::shared_ptr<const Listing> l_;  // the whole directory, once read
    std::vector<uint32_t> by_name_;
    // The entry the last lookup found, in a listing of its own when the
    // directory is not read whole.
    std::string hit_name_;
    bool looked_ = false;  // hit_ answers for hit_name_, found or not
    const Entry* hit_ = nullptr;
    const Listing* hit_l_ = nullptr;
    Listing found_;

    bool whole() const { return l_ != nullptr; }

    // A damaged file lists with its recorded size, as the disc says; only its open fails.
    static VolumeEntry raw(const Listing& l, const Entry& e) { return {e.dir, true, l.size(e), e.assoc, uint32_t(e.date) << 16}; }

    std::string_view name(uint32_t i) const { return l_->name(l_->entries[i]); }

    bool hold() {
        if (whole()) return true;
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
                if (takes_over(l_->entries[by_name_[j]], best)) best = &l_->entries[pick = by_name_[j]];
            by_name_[out++] = pick;
            i = j;
        }
        by_name_.resize(out);
        return true;
    }

    const Entry* entry(const std::string& raw_name) {
        if (looked_ && raw_name == hit_name_) return hit_;
        hit_ = nullptr;
        hit_name_ = raw_name;
        looked_ = true;
        if (!whole() && ref_.size > kWhole) {
            Found f = search(raw_name);
            if (f == Found::hit) return hit_;
            // Too big to read whole: the bisection's miss is the answer,
            // unless the records were seen out of order.
            if (ref_.size > kHold) {
                if (f == Found::unknown) scan(raw_name);
                return hit_;
            }
        }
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

    enum class Walk { stopped, ended, unordered };
    enum class Found { hit, absent, unknown };

    // The records from the first whose name's base is at least `key` on, in
    // order, found by a bisection over the sectors; `f` answers whether to
    // go on. `unordered` when what it read is out of order, so that only a
    // walk of the whole directory can tell.
    Walk from_base(std::string_view key,
                   const std::function<bool(const Listing&, const Entry&, std::string_view base)>& f) {
        uint64_t from = 0;
        if (!img_->seek(ref_, key, from)) return Walk::unordered;
        std::string last;
        Walk r = Walk::ended;
        bool read = img_->each(ref_, from, true, [&](const Listing& one, const Entry& e) {
            std::string_view b = iso9660::name_base(one.name(e));
            if (b < last) {
                r = Walk::unordered;
                return false;
            }
            last.assign(b);
            if (b < key || f(one, e, b)) return true;
            r = Walk::stopped;
            return false;
        });
        return read ? r : Walk::unordered;
    }

    // The records of the name's base: a bisection that finds the name also
    // proves it absent.
    Found search(const std::string& want) {
        std::string_view base = iso9660::name_base(want);
        const Entry* best = nullptr;
        Walk w = from_base(base, [&](const Listing& one, const Entry& e, std::string_view b) {
            if (b > base) return false;
            if (one.name(e) == want && takes_over(e, best)) {
                take(one);
                best = hit_;
                if (!e.assoc) return false;
            }
            return true;
        });
        if (best) return Found::hit;
        return w == Walk::unordered ? Found::unknown : Found::absent;
    }

    // Of the names whose base begins with `p` and that equal `want` without
    // regard to case, the first in byte order into `out`: the records lie in
    // byte order, so each letter tries its upper case, then its lower case,
    // and only prefixes the disc holds are followed.
    Found folded(std::string& p, std::string_view want_base, const std::string& want, std::string& out,
                 int& probes) {
        if (p.size() == want_base.size()) {
            Walk w = from_base(p, [&](const Listing& one, const Entry& e, std::string_view b) {
                if (b != p) return false;
                std::string_view n = one.name(e);
                if (iequal(n, want) && (out.empty() || n < out)) out = n;
                return true;
            });
            if (w == Walk::unordered) return Found::unknown;
            return out.empty() ? Found::absent : Found::hit;
        }
        char c = want_base[p.size()], alt[2] = {upper(c), lower(c)};
        for (int k = 0; k < (alt[0] == alt[1] ? 1 : 2); ++k) {
            if (++probes > kFoldedProbes) return Found::unknown;
            p += alt[k];
            bool any = false;
            Walk w = from_base(p, [&](const Listing&, const Entry&, std::string_view b) {
                any = b.starts_with(p);
                return false;
            });
            Found f = w == Walk::unordered ? Found::unknown
                      : any                ? folded(p, want_base, want, out, probes)
                                           : Found::absent;
            p.pop_back();
            if (f != Found::absent) return f;
        }
        return Found::absent;
    }

    // Every record, in order, for a name no search found.
    void scan(const std::string& want) {
        const Entry* best = nullptr;
        img_->each(ref_, 0, false, [&](const Listing& one, const Entry& e) {
            if (one.name(e) != want || !takes_over(e, best)) return true;
            take(one);
            best = hit_;
            return e.assoc;
        });
    }
};

class ImageVolume : public Volume {
public:
    ImageVolume(const std::string& path, int fd) : img_(iso9660::Image::open(path, fd)), path_(path) {}
    std::unique_ptr<VolumeDir> root() override {
        if (!img_) return nullptr;
        // A root whose records the image cannot hold is an unreadable disc.
        if (!inside(*img_, img_->root())) return nullptr;
        return std::make_unique<ImageDir>(img_, img_->root(), path_);
    }
    bool read_only() const override { return true; }
    bool unchanging() const override { return true; }
    void release() override {
        if (img_) img_->release();
    }
    bool resume(const std::string& entry) override { return img_ && img_->resume(entry); }

private:
    std::shared_ptr<iso9660::Image> img_;
    std::string path_;
};

}  // namespace

std::unique_ptr<Volume> image_volume(const std::string& path, const struct stat& st, int& fd) {
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return nullptr;
    return std::make_unique<ImageVolume>(path, std::exchange(fd, -1));
}

}  // namespace dos
