// A volume backed by an ISO 9660 image file or CD-ROM block device: the
// lazy reader's directories as volume entries. The medium never changes, so
// the drive keeps the directories of the last path open.
#include <algorithm>
#include <numeric>

#include "iso9660.h"
#include "volume.h"

namespace dos {

namespace {

class ImageDir : public VolumeDir {
public:
    ImageDir(std::shared_ptr<iso9660::Image> img, iso9660::DirRef ref, std::shared_ptr<const iso9660::Listing> l,
             std::string path)
        : img_(std::move(img)), ref_(ref), l_(std::move(l)), path_(std::move(path)) {
        // By name, for lookups; of several records with one name only the
        // first is reachable by it, as a CD-ROM driver finds it, so only that
        // one is listed.
        by_name_.resize(l_->entries.size());
        std::iota(by_name_.begin(), by_name_.end(), 0);
        std::stable_sort(by_name_.begin(), by_name_.end(), [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
        by_name_.erase(std::unique(by_name_.begin(), by_name_.end(),
                                   [&](uint32_t a, uint32_t b) { return name(a) == name(b); }),
                       by_name_.end());
    }

    bool list(const std::function<void(std::string_view, const VolumeEntry&)>& each, bool) override {
        for (uint32_t i : by_name_) each(name(i), entry_of(l_->entries[i]));
        return true;
    }

    size_t count_hint(size_t& name_bytes) const override {
        name_bytes = 0;
        for (uint32_t i : by_name_) name_bytes += name(i).size() + 1;
        return by_name_.size();
    }

    bool find(const std::string& name, VolumeEntry& e) override {
        const iso9660::Entry* hit = entry(name);
        if (hit) e = entry_of(*hit);
        return hit;
    }

    std::unique_ptr<VolumeDir> dir(const std::string& name) override {
        const iso9660::Entry* hit = entry(name);
        if (!hit || !hit->dir) return nullptr;
        std::shared_ptr<const iso9660::Listing> l = img_->list(hit->where);
        if (!l) return nullptr;
        return std::make_unique<ImageDir>(img_, hit->where, std::move(l), path_ + "/" + name);
    }

    std::unique_ptr<ByteFile> open_read(const std::string& name) override {
        const iso9660::Entry* hit = entry(name);
        if (!hit || hit->dir) return nullptr;
        return img_->open(*l_, *hit);
    }

    std::string id() const override { return std::to_string(ref_.extent); }
    std::string host_path() const override { return path_; }

private:
    std::shared_ptr<iso9660::Image> img_;
    iso9660::DirRef ref_;
    std::shared_ptr<const iso9660::Listing> l_;
    std::vector<uint32_t> by_name_;
    std::string path_;  // the image's, then the names inside it

    // A damaged file lists with its recorded size, as the disc says; only its open fails.
    VolumeEntry entry_of(const iso9660::Entry& e) const { return {e.dir, true, l_->size(e)}; }

    std::string_view name(uint32_t i) const { return l_->name(l_->entries[i]); }

    const iso9660::Entry* entry(const std::string& host_name) const {
        std::string_view n = host_name;
        auto it = std::lower_bound(by_name_.begin(), by_name_.end(), n,
                                   [&](uint32_t a, std::string_view b) { return name(a) < b; });
        return it != by_name_.end() && name(*it) == n ? &l_->entries[*it] : nullptr;
    }
};

class ImageVolume : public Volume {
public:
    explicit ImageVolume(const std::string& path) : img_(iso9660::Image::open(path)), path_(path) {}
    std::unique_ptr<VolumeDir> root() override {
        if (!img_) return nullptr;
        std::shared_ptr<const iso9660::Listing> l = img_->list(img_->root());
        if (!l) return nullptr;
        return std::make_unique<ImageDir>(img_, img_->root(), std::move(l), path_);
    }
    bool read_only() const override { return true; }
    bool unchanging() const override { return true; }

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
