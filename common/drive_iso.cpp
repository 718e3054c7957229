// A drive backed by an ISO 9660 image file or a CD-ROM block device. Only the
// primary volume's names are used, as DOS CD-ROM extensions see them; file
// data is read straight from the image, in big blocks, never past its end.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libisofs/libisofs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dosname.h"
#include "drive.h"

namespace dos {

namespace {

constexpr uint64_t kBlock = 2048;

struct Section {
    uint64_t offset;  // bytes from the start of the image
    uint64_t size;
};

// The data of one file, section after section.
class ImageFile : public ByteFile {
public:
    ImageFile(int fd, uint64_t image_size, std::vector<Section> sections)
        : fd_(fd), image_size_(image_size), sections_(std::move(sections)) {}

    ssize_t read(void* buf, size_t n) override {
        if (failed_) return fail();
        while (at_ < sections_.size() && done_ == sections_[at_].size) {
            ++at_;
            done_ = 0;
        }
        if (at_ == sections_.size() || n == 0) return 0;
        const Section& s = sections_[at_];
        uint64_t pos = s.offset + done_;
        // What lies past the end of the image is a read error, never read.
        if (pos >= image_size_) return fail();
        uint64_t want = std::min<uint64_t>({n, s.size - done_, image_size_ - pos, kMaxRead});
        char* p = static_cast<char*>(buf);
        uint64_t got = 0;
        while (got < want) {
            ssize_t r = ::pread(fd_, p + got, want - got, off_t(pos + got));
            if (r < 0 && errno == EINTR) continue;
            // The image's size was known: coming short of it is an error.
            if (r <= 0) return fail();
            got += uint64_t(r);
        }
        done_ += got;
        return ssize_t(got);
    }
    ssize_t write(const void*, size_t) override {
        errno = EBADF;
        return -1;
    }
    bool close() override { return true; }

private:
    static constexpr uint64_t kMaxRead = 1 << 30;
    int fd_;  // the drive's; it outlives every file opened on it
    uint64_t image_size_;
    std::vector<Section> sections_;
    size_t at_ = 0;
    uint64_t done_ = 0;
    bool failed_ = false;

    ssize_t fail() {
        failed_ = true;
        errno = EIO;
        return -1;
    }
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put_both(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = uint8_t(v >> (8 * i));
}

// The blocks libisofs reads while it builds the tree, seen first by a walk
// of our own over the primary directory records. libisofs gets a plain
// ISO 9660 tree: no system use fields (the extensions are not wanted, and a
// damaged one would fail the whole image), and no record that leads back to
// a directory already seen (it would follow a loop for ever); such a record
// leads past the end instead, where everything reads as zeros, an empty
// directory. A budget of reads, and of reads of one block, stops whatever
// the walk did not foresee.
class TreeSource {
public:
    TreeSource(int fd, uint64_t image_size)
        : fd_(fd),
          image_size_(image_size),
          blocks_((image_size + kBlock - 1) / kBlock),
          budget_(2 * blocks_ + 4096),
          hole_(uint32_t(std::min<uint64_t>(blocks_, UINT32_MAX))) {
        survey();
    }

    // A source for libisofs that reads through this one while it lives;
    // libisofs frees the source itself, and may keep it past the import.
    IsoDataSource* source() {
        auto* src = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));
        if (!src) return nullptr;
        src->refcount = 1;
        src->open = [](IsoDataSource*) { return 1; };
        src->close = [](IsoDataSource*) { return 1; };
        src->read_block = [](IsoDataSource* s, uint32_t lba, uint8_t* buf) {
            auto* t = static_cast<TreeSource*>(s->data);
            return t ? t->read_block(lba, buf) : kSorry;
        };
        src->free_data = [](IsoDataSource* s) { s->data = nullptr; };
        src->data = this;
        return src;
    }

private:
    static constexpr unsigned kMaxAsks = 16;
    static constexpr int kSorry = int(0xE030FCFF);  // ISO_DATA_SOURCE_SORRY: libisofs skips what it was reading

    int fd_;
    uint64_t image_size_, blocks_, budget_;
    uint32_t hole_;  // the first block past the end
    std::unordered_map<uint32_t, unsigned> asked_;
    std::unordered_map<uint32_t, std::vector<unsigned>> dir_blocks_;  // block -> offsets of records to cut

    bool fetch(uint32_t lba, uint8_t* buf) const {
        uint64_t pos = uint64_t(lba) * kBlock;
        uint64_t have = pos < image_size_ ? std::min(kBlock, image_size_ - pos) : 0;
        uint64_t got = 0;
        while (got < have) {
            ssize_t r = ::pread(fd_, buf + got, have - got, off_t(pos + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += uint64_t(r);
        }
        std::fill(buf + got, buf + kBlock, uint8_t(0));
        return true;
    }

    // Calls f(offset, record) for each well-formed record of a directory
    // block, as far as the records can be trusted.
    template <class F>
    static void each_record(uint8_t* buf, F f) {
        for (unsigned off = 0; off + 34 <= kBlock;) {
            unsigned len = buf[off];
            if (len < 34 || off + len > kBlock || 33u + buf[off + 32] > len) break;
            f(off, buf + off);
            off += len;
        }
    }

    void survey() {
        uint8_t buf[kBlock];
        if (!fetch(16, buf) || buf[0] != 1 || std::memcmp(buf + 1, "CD001", 5) != 0) return;
        std::unordered_set<uint32_t> seen;
        std::vector<std::pair<uint32_t, uint32_t>> todo{{le32(buf + 156 + 2), le32(buf + 156 + 10)}};
        seen.insert(todo.back().first);
        uint64_t work = 2 * blocks_ + 4096;
        while (!todo.empty()) {
            auto [extent, size] = todo.back();
            todo.pop_back();
            uint64_t n = (uint64_t(size) + kBlock - 1) / kBlock;
            for (uint64_t b = 0; b < n && extent + b < blocks_; ++b) {
                if (work-- == 0) return;
                uint32_t lba = uint32_t(extent + b);
                if (!fetch(lba, buf)) break;
                std::vector<unsigned>& cuts = dir_blocks_[lba];
                each_record(buf, [&](unsigned off, const uint8_t* r) {
                    bool self_or_parent = r[32] == 1 && (r[33] == 0 || r[33] == 1);
                    if (!(r[25] & 0x02) || self_or_parent) return;
                    if (seen.insert(le32(r + 2)).second)
                        todo.push_back({le32(r + 2), le32(r + 10)});
                    else
                        cuts.push_back(off);
                });
            }
        }
    }

    int read_block(uint32_t lba, uint8_t* buf) {
        if (budget_ == 0) return kSorry;
        --budget_;
        if (++asked_[lba] > kMaxAsks || !fetch(lba, buf)) return kSorry;
        auto it = dir_blocks_.find(lba);
        if (it == dir_blocks_.end()) return 1;
        each_record(buf, [&](unsigned off, uint8_t* r) {
            unsigned su = 33 + r[32] + (r[32] % 2 == 0);
            if (su + 4 <= r[0]) {  // a padding entry in place of the system use field
                std::fill(r + su, r + r[0], uint8_t(0));
                r[su] = 'P';
                r[su + 1] = 'D';
                r[su + 2] = uint8_t(r[0] - su);
                r[su + 3] = 1;
            }
            if (std::find(it->second.begin(), it->second.end(), off) != it->second.end()) {
                put_both(r + 2, hole_);
                put_both(r + 10, uint32_t(kBlock));
            }
        });
        return 1;
    }
};

struct Shown {
    std::string name;  // as recorded, without version or trailing dot
    std::string dos;
    IsoNode* node = nullptr;
    bool dir = false;
    uint64_t size = 0;
};

// "README.TXT;1" -> "README.TXT", "NODOT.;1" -> "NODOT".
std::string plain_name(std::string n) {
    size_t semi = n.rfind(';');
    if (semi != std::string::npos &&
        n.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        n.erase(semi);
    while (!n.empty() && n.back() == '.') n.pop_back();
    return n;
}

class IsoDrive : public Drive {
public:
    explicit IsoDrive(const std::string& path) { load(path); }
    ~IsoDrive() override {
        if (image_) iso_image_unref(image_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool list(const Components& dir, std::vector<DirEntry>& out) override {
        IsoDir* d = walk(dir, dir.size());
        if (!d) return false;
        out.clear();
        if (!dir.empty()) {
            out.push_back({".", kAttrDir, 0});
            out.push_back({"..", kAttrDir, 0});
        }
        for (const Shown& s : entries(d))
            out.push_back({s.dos, s.dir ? kAttrDir : uint8_t(kAttrArchive | kAttrReadOnly), s.size});
        return true;
    }

    std::unique_ptr<ByteFile> open_read(const Components& file) override {
        if (file.empty()) return nullptr;
        IsoDir* d = walk(file, file.size() - 1);
        const Shown* hit = d ? find(d, file.back()) : nullptr;
        if (!hit || hit->dir) return nullptr;
        std::vector<Section> sections;
        if (!sections_of(hit->node, sections)) return nullptr;
        // Data that starts past the end of the image cannot be read at all.
        if (!sections.empty() && sections.front().offset >= size_) return nullptr;
        return std::make_unique<ImageFile>(fd_, size_, std::move(sections));
    }

    std::unique_ptr<ByteFile> open_write(const Components&) override { return nullptr; }
    bool remove(const Components&) override { return false; }

private:
    IsoImage* image_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0;
    IsoBoot* bootcat_ = nullptr;
    Section bootcat_at_{0, 0};
    std::map<IsoDir*, std::vector<Shown>> listed_;

    void load(const std::string& path) {
        static const bool ready = [] {
            if (iso_init() < 0) return false;
            iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>(""));
            return true;
        }();
        if (!ready) return;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st;
        if (fstat(fd_, &st) != 0) return;
        if (S_ISREG(st.st_mode)) {
            size_ = uint64_t(st.st_size);
        } else if (S_ISBLK(st.st_mode)) {
            uint64_t bytes = 0;
            if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return;
            size_ = bytes;
        } else {
            return;
        }
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);

        TreeSource tree(fd_, size_);
        IsoDataSource* src = tree.source();
        IsoReadOpts* opts = nullptr;
        IsoImage* image = nullptr;
        bool ok = src && iso_read_opts_new(&opts, 0) == 1 && iso_image_new("", &image) == 1;
        if (ok) {
            iso_read_opts_set_no_rockridge(opts, 1);
            iso_read_opts_set_no_joliet(opts, 1);
            iso_read_opts_set_no_iso1999(opts, 1);
            iso_read_opts_set_no_aaip(opts, 1);
            iso_read_opts_set_no_md5(opts, 1);
            iso_read_opts_set_ecma119_map(opts, 1);
            ok = iso_image_import(image, src, opts, nullptr) >= 0;
        }
        if (opts) iso_read_opts_free(opts);
        if (src) {
            src->data = nullptr;  // the tree is built: nothing more is read through it
            iso_data_source_unref(src);
        }
        if (!ok) {
            if (image) iso_image_unref(image);
            return;
        }
        image_ = image;
        uint32_t lba = 0;
        char* content = nullptr;
        off_t catsize = 0;
        // Only a bootable image may be asked for its catalog.
        if (iso_image_get_boot_image(image_, nullptr, nullptr, nullptr) == 1 &&
            iso_image_get_bootcat(image_, &bootcat_, &lba, &content, &catsize) == 1 && bootcat_)
            bootcat_at_ = {uint64_t(lba) * kBlock, uint64_t(catsize)};
        else
            bootcat_ = nullptr;
        std::free(content);
    }

    bool sections_of(IsoNode* node, std::vector<Section>& out) const {
        if (node == reinterpret_cast<IsoNode*>(bootcat_)) {
            out.push_back(bootcat_at_);
            return true;
        }
        if (iso_node_get_type(node) != LIBISO_FILE) return false;
        int count = 0;
        struct iso_file_section* secs = nullptr;
        if (iso_file_get_old_image_sections(reinterpret_cast<::IsoFile*>(node), &count, &secs, 0) != 1) return false;
        for (int i = 0; i < count; ++i)
            if (secs[i].size > 0) out.push_back({uint64_t(secs[i].block) * kBlock, secs[i].size});
        std::free(secs);
        return true;
    }

    // A directory's shown entries in DOS name order, worked out once.
    const std::vector<Shown>& entries(IsoDir* d) {
        auto it = listed_.find(d);
        if (it != listed_.end()) return it->second;
        std::vector<Shown> shown;
        IsoDirIter* iter = nullptr;
        if (iso_dir_get_children(d, &iter) == 1) {
            IsoNode* node = nullptr;
            while (iso_dir_iter_next(iter, &node) == 1) {
                const char* n = iso_node_get_name(node);
                Shown s;
                s.name = plain_name(n ? n : "");
                if (s.name.empty()) continue;
                s.node = node;
                if (iso_node_get_type(node) == LIBISO_DIR) {
                    s.dir = true;
                } else {
                    std::vector<Section> secs;
                    if (!sections_of(node, secs)) continue;
                    for (const Section& x : secs) s.size += x.size;
                }
                shown.push_back(std::move(s));
            }
            iso_dir_iter_free(iter);
        }
        std::vector<std::string> names;
        names.reserve(shown.size());
        for (const Shown& s : shown) names.push_back(s.name);
        std::vector<std::string> dn = dos_names(names);
        for (size_t i = 0; i < shown.size(); ++i) shown[i].dos = std::move(dn[i]);
        std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.dos < b.dos; });
        return listed_[d] = std::move(shown);
    }

    // One component: the recorded name first, then the DOS name, then the
    // recorded name without regard to case.
    const Shown* find(IsoDir* d, const std::string& comp) {
        const std::vector<Shown>& all = entries(d);
        for (const Shown& s : all)
            if (s.name == comp) return &s;
        for (int pass = 0; pass < 2; ++pass)
            for (const Shown& s : all)
                if (iequal(pass == 0 ? s.dos : s.name, comp)) return &s;
        return nullptr;
    }

    IsoDir* walk(const Components& parts, size_t n) {
        if (!image_) return nullptr;
        IsoDir* d = iso_image_get_root(image_);
        for (size_t i = 0; d && i < n; ++i) {
            const Shown* s = find(d, parts[i]);
            d = s && s->dir ? reinterpret_cast<IsoDir*>(s->node) : nullptr;
        }
        return d;
    }
};

}  // namespace

std::unique_ptr<Drive> make_image_drive(const std::string& image) { return std::make_unique<IsoDrive>(image); }

}  // namespace dos
