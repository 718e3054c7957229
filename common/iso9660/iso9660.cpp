// The lazy ISO 9660 reader: the primary volume descriptor at open, then one
// directory's records per request, in large reads bounded by the image's
// size, or of a big directory only the sectors a search needs. A record
// that cannot be trusted costs only itself.
#include "iso9660/iso9660.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "host/dosdate.h"
#include "host/hostcalls.h"
#include "host/hostfile.h"

namespace iso9660 {

namespace {

constexpr uint64_t kBlock = 2048;
constexpr size_t kReadBytes = 64 * 1024;  // bytes per pread of a directory or the descriptors
constexpr unsigned kMaxDescriptors = 256;
constexpr size_t kRecent = 8;          // listings kept after their last holder lets go
constexpr size_t kRecentBytes = 1 << 20;  // and the bytes they may take together

// Record fields.
constexpr unsigned kLen = 0, kXar = 1, kExtent = 2, kSize = 10, kDate = 18, kFlags = 25, kUnit = 26, kGap = 27, kNameLen = 32,
                   kName = 33;
constexpr uint8_t kIsDir = 0x02, kAssoc = 0x04, kNotFinal = 0x80;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The image's descriptor, shared by the image and every file opened on it,
// so a file may outlive the image.
struct Medium {
    int fd = -1;
    uint64_t size = 0;
    bool holes = false;  // a sparse image file
    std::string id;     // device and inode
    std::string stamp;  // and size and times: an image changed or swapped has another
    bool regular = false;
    ~Medium() {
        if (fd >= 0) dos::host.close(fd);
    }
    static std::string stamp_of(const struct stat& st) {
        return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    }
    // All `n` bytes at `pos`, or false: the size was known, so a short read
    // is an error, never an end.
    bool read_at(void* buf, size_t n, uint64_t pos) const {
        if (pos > size || n > size - pos) return false;
        char* p = static_cast<char*>(buf);
        size_t got = 0;
        while (got < n) {
            ssize_t r = dos::host.pread(fd, p + got, n - got, off_t(pos + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    // The first byte at or after `pos` that a sparse file holds; UINT64_MAX
    // when none follows. Where the host cannot tell, every byte is data.
    uint64_t next_data(uint64_t pos) const {
        if (!holes) return pos;  // an image whose blocks hold all of it
        off_t r = dos::host.lseek(fd, off_t(pos), SEEK_DATA);
        if (r >= 0) return uint64_t(r);
        return errno == ENXIO ? UINT64_MAX : pos;
    }
};

// The data of a record starts after its extended attribute record, which
// takes whole blocks at the start of the extent.
uint32_t data_block(const uint8_t* r) {
    uint64_t b = uint64_t(le32(r + kExtent)) + r[kXar];
    return b > UINT32_MAX ? UINT32_MAX : uint32_t(b);
}

// "README.TXT;1" -> "README.TXT", "NODOT.;1" -> "NODOT".
std::string plain_name(const char* p, size_t n) {
    std::string s(p, n);
    size_t semi = s.rfind(';');
    if (semi != std::string::npos && s.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        s.erase(semi);
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// One record of the chain being gathered.
struct ChainRecord {
    uint32_t extent, size;  // extent: where the data starts, past the extended attribute record
    uint16_t date;          // the day, as DOS shows it
    uint8_t flags;
    bool bad;  // interleaved: spoils its chain
};

class File : public dos::ByteFile {
public:
    File(std::shared_ptr<const Medium> m, std::vector<Section> s) : m_(std::move(m)), secs_(std::move(s)) {}

    ssize_t read(void* buf, size_t n) override {
        if (failed_) return fail();
        if (!past_finished() || n == 0) return 0;
        const Section& s = secs_[at_];
        uint64_t pos = s.offset + done_;
        // A section that runs past the end of the image gives what the image
        // holds, then a read error.
        if (pos >= m_->size) return fail();
        uint64_t want = std::min<uint64_t>({n, s.size - done_, kMaxRead, m_->size - pos});
        if (!m_->read_at(buf, size_t(want), s.offset + done_)) return fail();
        done_ += want;
        return ssize_t(want);
    }
    ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
        for (const Section& s : secs_) {
            if (offset >= s.size) {
                offset -= s.size;
                continue;
            }
            uint64_t pos = s.offset + offset;
            if (pos >= m_->size) break;
            uint64_t want = std::min<uint64_t>({n, s.size - offset, kMaxRead, m_->size - pos});
            if (!m_->read_at(buf, size_t(want), pos)) break;
            return ssize_t(want);
        }
        if (offset == 0 || secs_.empty()) return 0;
        errno = EIO;
        return -1;
    }
    ssize_t write(const void*, size_t) override {
        errno = EBADF;
        return -1;
    }
    bool close() override { return true; }
    // What the image holds of each section: a file cut short by the end of
    // the image delivers that much, then a read error.
    uint64_t size_hint() const override {
        uint64_t n = 0;
        for (const Section& s : secs_) n += s.offset >= m_->size ? 0 : std::min(s.size, m_->size - s.offset);
        return n;
    }

    // The image and where and how long its data is: names of one extent are one file.
    std::string identity() const override {
        std::string s = m_->id + ":" + m_->stamp;
        for (const Section& x : secs_) s += "/" + std::to_string(x.offset) + "+" + std::to_string(x.size);
        return s;
    }

    std::optional<uint64_t> medium_bytes() const override { return m_->size; }

    // A section's bytes lie at its place in the image; where the image
    // has a hole, the file has one too.
    bool span(dos::ByteFile& to, dos::Span& s) override {
        if (failed_) return false;
        if (!past_finished()) {
            s = {};
            return true;
        }
        const uint64_t pos = secs_[at_].offset + done_;
        s.len = secs_[at_].size - done_;
        s.hole = false;
        // Past the end of the image only a read tells the error.
        if (m_->holes && pos < m_->size) {
            uint64_t len = 0;
            bool hole = false;
            if (dos::host_run(m_->fd, pos, std::min(pos + s.len, m_->size), len, hole)) {
                s.len = len;
                s.hole = hole;
            }
        }
        const dos::HostFile* out = to.host_file();
        s.direct = !s.hole && out && dos::pages_alike(pos, *out);
        return true;
    }
    ssize_t move(dos::ByteFile& to, uint64_t n) override {
        dos::HostFile* out = to.host_file();
        if (!out || !past_finished()) return out ? 0 : -1;
        uint64_t pos = secs_[at_].offset + done_;
        ssize_t r = dos::kernel_copy(m_->fd, &pos, *out, size_t(std::min(n, secs_[at_].size - done_)));
        if (r > 0) done_ += uint64_t(r);
        return r;
    }
    bool pass(uint64_t n) override {
        if (past_finished()) done_ += std::min(n, secs_[at_].size - done_);
        return true;
    }

private:
    static constexpr uint64_t kMaxRead = 1 << 30;
    std::shared_ptr<const Medium> m_;
    std::vector<Section> secs_;
    size_t at_ = 0;
    uint64_t done_ = 0;
    bool failed_ = false;

    // Steps past finished sections; false at the end of the data.
    bool past_finished() {
        while (at_ < secs_.size() && done_ == secs_[at_].size) {
            ++at_;
            done_ = 0;
        }
        return at_ < secs_.size();
    }
    ssize_t fail() {
        failed_ = true;
        errno = EIO;
        return -1;
    }
};

class Reader : public Image {
public:
    Reader(std::shared_ptr<Medium> m, DirRef root) : m_(std::move(m)), root_(root) {}

    DirRef root() const override { return root_; }
    uint64_t size() const override { return m_->size; }

    void release() override {
        if (m_->fd >= 0) dos::host.close(m_->fd);
        m_->fd = -1;
    }
    // A device's disc may be swapped under the same node, so only an image
    // file is taken up again; one fstat tells it is the file that was read.
    bool resume(const std::string& path) override {
        if (m_->fd >= 0) return true;
        if (!m_->regular) return false;
        int fd = dos::host.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) return false;
        struct stat st;
        if (dos::host.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_rdev) != m_->id ||
            Medium::stamp_of(st) != m_->stamp) {
            dos::host.close(fd);
            return false;
        }
        m_->fd = fd;
        return true;
    }

    std::shared_ptr<const Listing> list(DirRef dir) override {
        uint64_t key = uint64_t(dir.extent) << 32 | dir.size;
        auto it = held_.find(key);
        if (it != held_.end())
            if (auto l = it->second.lock()) return remember(l);
        std::shared_ptr<const Listing> l = read_dir(dir);
        if (!l) return nullptr;
        if (held_.size() >= 64)
            std::erase_if(held_, [](const auto& kv) { return kv.second.expired(); });
        held_[key] = l;
        return remember(l);
    }

    std::unique_ptr<dos::ByteFile> open(const Listing& in, const Entry& file) override {
        if (file.dir || file.damaged) return nullptr;
        std::vector<Section> secs;
        if (file.count == 1) {
            secs.push_back({uint64_t(file.where.extent) * kBlock, file.where.size});
        } else {
            if (file.first > in.sections.size() || file.count > in.sections.size() - file.first) return nullptr;
            secs.assign(in.sections.begin() + file.first, in.sections.begin() + file.first + file.count);
        }
        if (damaged(secs.data(), secs.size())) return nullptr;  // an entry not of this image
        return std::make_unique<File>(m_, std::move(secs));
    }

    // Sections that overlap one another would deliver bytes the image does
    // not hold, and one that starts past its end holds nothing at all.
    bool damaged(const Section* s, size_t n) const {
        auto outside = [&](const Section& x) { return x.size > 0 && x.offset >= m_->size; };
        if (n == 1) return outside(s[0]);
        std::vector<Section> v;
        for (size_t i = 0; i < n; ++i) {
            if (outside(s[i])) return true;
            if (s[i].size > 0) v.push_back(s[i]);
        }
        std::sort(v.begin(), v.end(), [](const Section& a, const Section& b) { return a.offset < b.offset; });
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i].offset - v[i - 1].offset < v[i - 1].size) return true;
        return false;
    }

private:
    std::shared_ptr<Medium> m_;
    DirRef root_;
    std::unordered_map<uint64_t, std::weak_ptr<const Listing>> held_;
    std::vector<std::shared_ptr<const Listing>> recent_;
    // Sectors that searches probe (2 MiB at most): every search of a
    // directory starts with the same probes, so requests that alternate
    // among big directories cost about what requests in one do.
    mutable std::unordered_map<uint64_t, std::vector<uint8_t>> sectors_;
    mutable std::deque<uint64_t> sector_order_;
    static constexpr size_t kSectorsKept = 1024;

    // A sector kept is one that holds data: the host need not be asked.
    uint64_t next_data(uint64_t pos) const { return sectors_.count(pos) ? pos : m_->next_data(pos); }

    // The `n` bytes at the sector start `pos`, read once while kept.
    const uint8_t* sector_at(uint64_t pos, size_t n) const {
        auto it = sectors_.find(pos);
        if (it != sectors_.end()) return it->second.size() >= n ? it->second.data() : nullptr;
        if (pos >= m_->size) return nullptr;
        std::vector<uint8_t> b(size_t(std::min<uint64_t>(kBlock, m_->size - pos)));
        if (b.size() < n || !m_->read_at(b.data(), b.size(), pos)) return nullptr;
        if (sector_order_.size() >= kSectorsKept) {
            sectors_.erase(sector_order_.front());
            sector_order_.pop_front();
        }
        sector_order_.push_back(pos);
        return sectors_.emplace(pos, std::move(b)).first->second.data();
    }

    std::shared_ptr<const Listing> remember(std::shared_ptr<const Listing> l) {
        auto it = std::find(recent_.begin(), recent_.end(), l);
        if (it != recent_.end()) recent_.erase(it);
        recent_.insert(recent_.begin(), l);
        auto bytes = [](const Listing& x) {
            return x.entries.capacity() * sizeof(Entry) + x.sections.capacity() * sizeof(Section) + x.names.capacity();
        };
        size_t total = 0, keep = 0;
        // The newest stays whatever its size: its holder has it anyway.
        while (keep < recent_.size() && keep < kRecent && (keep == 0 || total + bytes(*recent_[keep]) <= kRecentBytes))
            total += bytes(*recent_[keep++]);
        recent_.resize(keep);
        return l;
    }

    // The records, read as one stream in large blocks. A zero length pads
    // to the sector's end. A record that would cross a sector end is not
    // read; the stream goes on after it, so what a careless writer put
    // behind it stays.
    std::shared_ptr<const Listing> read_dir(DirRef dir) const {
        if (!inside(dir)) return nullptr;
        auto l = std::make_shared<Listing>();
        // Room for as many entries as the extent can hold records (34 bytes
        // each at least), so the vector of a directory of 50,000 files never
        // moves: pages it never writes cost no memory. Past that it grows.
        l->entries.reserve(size_t(std::min<uint64_t>(dir.size / 34 + 1, kMaxReserve)));
        // Names never take more bytes than the records that hold them.
        l->names.reserve(size_t(std::min<uint64_t>(dir.size, kMaxReserve * 256)));
        if (!walk(dir, 0, false, *l, nullptr)) return nullptr;
        return l;
    }

    bool inside(DirRef dir) const {
        uint64_t start = uint64_t(dir.extent) * kBlock;
        return start <= m_->size && dir.size <= m_->size - start;
    }

    // The records from sector `from` on, gathered into `l`; `landed` is
    // told of each entry as it comes and answers whether to go on.
    bool walk(DirRef dir, uint64_t from, bool to_gap, Listing& l, const std::function<bool()>* landed) const {
        if (!inside(dir)) return false;
        uint64_t start = uint64_t(dir.extent) * kBlock;
        Chain chain{*this, l, landed, false, {}, {}};
        // A search wants a sector or two; a whole walk reads in large blocks.
        std::vector<uint8_t> buf(to_gap ? 0 : std::min<size_t>(kReadBytes, dir.size));
        const uint8_t* got = nullptr;
        uint64_t have = 0, have_n = 0;  // the block in buf: directory bytes [have, have + have_n)
        for (uint64_t pos = from * kBlock; pos < dir.size && !chain.stop;) {
            if (pos >= have + have_n) {
                have = pos / kBlock * kBlock;
                // Bytes a sparse image does not hold are zeros: nothing to read.
                uint64_t data = next_data(start + have);
                if (data > start + have) {
                    if (to_gap || data == UINT64_MAX || data - start >= dir.size) break;
                    pos = (data - start) / kBlock * kBlock;
                    have_n = 0;
                    continue;
                }
                if (to_gap) {
                    // The first sector of a search is one it probed.
                    have_n = std::min<uint64_t>(kBlock, dir.size - have);
                    if (pos / kBlock == from) {
                        if (!(got = sector_at(start + have, size_t(have_n)))) return false;
                    } else {
                        buf.resize(kBlock);
                        if (!m_->read_at(buf.data(), size_t(have_n), start + have)) return false;
                        got = buf.data();
                    }
                } else {
                    have_n = std::min<uint64_t>(kReadBytes, dir.size - have);
                    if (!m_->read_at(buf.data(), size_t(have_n), start + have)) return false;
                    got = buf.data();
                }
            }
            const uint8_t* r = got + (pos - have);
            size_t len = r[kLen];
            uint64_t sector_end = std::min<uint64_t>(pos / kBlock * kBlock + kBlock, dir.size);
            if (len == 0) {
                if (to_gap && pos % kBlock == 0) break;
                pos = sector_end;
                continue;
            }
            bool whole = pos + len <= sector_end;
            pos += len;
            if (whole) chain.add(r, len);
        }
        if (!chain.stop) chain.end();
        return true;
    }

public:
    bool each(DirRef dir, uint64_t from, bool to_gap,
              const std::function<bool(const Listing&, const Entry&)>& f) override {
        Listing one;
        std::function<bool()> landed = [&] {
            bool go = f(one, one.entries.back());
            one.entries.clear();
            one.sections.clear();
            one.names.clear();
            return go;
        };
        return walk(dir, from, to_gap, one, &landed);
    }

    bool seek(DirRef dir, std::string_view base, uint64_t& from) override {
        from = 0;
        if (!inside(dir)) return false;
        uint64_t start = uint64_t(dir.extent) * kBlock;
        uint64_t lo = 0, hi = (uint64_t(dir.size) + kBlock - 1) / kBlock;
        // The keys met at either end so far; a key outside them means the
        // records are not in order. So does one before the directory's first
        // name: a record put out of order in front (a second of one name,
        // say) would otherwise never be met.
        std::string lo_key, hi_key, key, first;
        bool lo_set = false, hi_set = false, first_set = false;
        if (m_->next_data(start) == start) {
            size_t n = size_t(std::min<uint64_t>(kBlock, dir.size));
            const uint8_t* r = sector_at(start, n);
            if (!r) return false;
            for (size_t at = 0; at + kName <= n && r[at + kLen] >= kName && at + r[at + kLen] <= n; at += r[at + kLen]) {
                const uint8_t* rec = r + at;
                if (kName + size_t(rec[kNameLen]) > rec[kLen]) return false;
                if (rec[kNameLen] == 1 && rec[kName] <= 1) continue;  // "." and ".."
                first.assign(name_base(std::string_view(reinterpret_cast<const char*>(rec + kName), rec[kNameLen])));
                first_set = true;
                break;
            }
        }
        while (hi - lo > 1) {
            uint64_t m = lo + (hi - lo) / 2, pos = start + m * kBlock;
            size_t n = size_t(std::min<uint64_t>(kBlock, dir.size - m * kBlock));
            // A sector that holds no record lies past the records.
            bool empty = next_data(pos) > pos;
            if (!empty) {
                const uint8_t* r = sector_at(pos, n);
                if (!r) return false;
                size_t len = r[kLen];
                empty = len == 0;
                if (!empty) {
                    if (len < kName || len > n || kName + size_t(r[kNameLen]) > len) return false;
                    key.assign(name_base(std::string_view(reinterpret_cast<const char*>(r + kName), r[kNameLen])));
                    if ((lo_set && key < lo_key) || (hi_set && key > hi_key) || (first_set && key < first)) return false;
                }
            }
            if (!empty && key < base) {
                lo = m;
                lo_key = key;
                lo_set = true;
            } else {
                hi = m;
                if (!empty) {
                    hi_key = key;
                    hi_set = true;
                }
            }
        }
        from = lo;
        return true;
    }

private:
    static constexpr uint64_t kMaxReserve = 1 << 16;

    // Gathers the records of one name joined by the not-final flag into
    // one entry. An unfinished chain, a directory in sections, interleaved
    // data and a name that is empty once its version and dots are gone are
    // left out; the records around them are not touched.
    struct Chain {
        const Reader& reader;
        Listing& l;
        const std::function<bool()>* landed;
        bool stop;
        std::string id;  // as recorded
        std::vector<ChainRecord> recs;

        void add(const uint8_t* r, size_t len) {
            if (len < kName || kName + size_t(r[kNameLen]) > len) return;
            const char* name = reinterpret_cast<const char*>(r + kName);
            size_t nl = r[kNameLen];
            if (nl == 1 && (name[0] == 0 || name[0] == 1)) return;  // "." and ".."
            // The recording day as the disc has it (a DOS CD-ROM driver shows
            // it without its zone); the time of day is not kept.
            const uint8_t* t = r + kDate;
            uint16_t date = t[1] >= 1 && t[1] <= 12 && t[2] >= 1 && t[2] <= 31
                                ? uint16_t(dos::dos_datetime(1900 + t[0], t[1], t[2], 0, 0, 0) >> 16)
                                : 0;
            ChainRecord rec{data_block(r), le32(r + kSize), date, r[kFlags], r[kUnit] != 0 || r[kGap] != 0};
            if (recs.empty() || !(recs.back().flags & kNotFinal) || id.compare(0, id.npos, name, nl) != 0) {
                end();
                id.assign(name, nl);
            }
            recs.push_back(rec);
        }

        void end() {
            if (recs.empty()) return;
            bool ok = !(recs.back().flags & kNotFinal);
            for (const ChainRecord& r : recs) ok = ok && !r.bad && !(recs.size() > 1 && (r.flags & kIsDir));
            std::string name = ok ? plain_name(id.data(), id.size()) : std::string();
            if (!name.empty()) emit(std::move(name));  // "." and ".." spelled out lose their dots
            recs.clear();
        }

        void emit(std::string name) {
            const ChainRecord& r = recs.front();
            Entry e;
            e.name_at = uint32_t(l.names.size());
            e.name_len = uint8_t(name.size());  // an identifier holds at most 255 bytes
            l.names += name;
            e.dir = r.flags & kIsDir;
            e.assoc = r.flags & kAssoc;
            e.date = r.date;
            if (e.dir) {
                e.where = {r.extent, r.size};
            } else if (recs.size() == 1) {
                e.where = {r.extent, r.size};
                e.count = 1;
                Section one{uint64_t(r.extent) * kBlock, r.size};
                e.damaged = reader.damaged(&one, 1);
            } else {
                e.first = uint32_t(l.sections.size());
                e.count = uint32_t(recs.size());
                for (const ChainRecord& x : recs) l.sections.push_back({uint64_t(x.extent) * kBlock, x.size});
                e.damaged = reader.damaged(l.sections.data() + e.first, e.count);
            }
            l.entries.push_back(std::move(e));
            if (landed && !(*landed)()) stop = true;
        }
    };
};

// The primary volume descriptor's root record, from the descriptor set that
// starts at sector 16 and ends at its terminator.
bool find_root(const Medium& m, DirRef& root) {
    // One sector at a time: the primary descriptor is nearly always the
    // first, and a request should cost only the sectors it needs.
    uint8_t d[kBlock];
    for (unsigned i = 0; i < kMaxDescriptors; ++i) {
        uint64_t pos = (16 + uint64_t(i)) * kBlock;
        if (!m.read_at(d, kBlock, pos)) return false;
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) return false;
        // Only 2048-byte logical blocks, as on every CD.
        if (d[0] == 1 && d[6] == 1 && d[128] == 0 && d[129] == 8) {
            const uint8_t* r = d + 156;
            if (r[kLen] < 34) return false;
            root = {data_block(r), le32(r + kSize)};
            return true;
        }
    }
    return false;
}

}  // namespace

std::string_view name_base(std::string_view name) { return name.substr(0, name.find_first_of(".;")); }

std::unique_ptr<Image> Image::open(const std::string& path, int fd) {
    auto m = std::make_shared<Medium>();
    // Non-blocking, so a FIFO in the drive's place cannot hold the open.
    m->fd = fd >= 0 ? fd : dos::host.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (m->fd < 0) return nullptr;
    struct stat st;
    if (dos::host.fstat(m->fd, &st) != 0) return nullptr;
    m->id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_rdev);
    m->stamp = Medium::stamp_of(st);
    m->regular = S_ISREG(st.st_mode);
    if (S_ISREG(st.st_mode)) {
        m->size = uint64_t(st.st_size);
        m->holes = dos::has_holes(m->size, uint64_t(st.st_blocks));
    } else if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (dos::host.ioctl(m->fd, BLKGETSIZE64, &bytes) != 0) return nullptr;
        m->size = bytes;
    } else {
        return nullptr;
    }
    // A drive's reads may wait for the disc.
    if (S_ISBLK(st.st_mode) && dos::host.fcntl(m->fd, F_SETFL, 0) != 0) return nullptr;
    DirRef root;
    if (!find_root(*m, root)) return nullptr;
    return std::make_unique<Reader>(std::move(m), root);
}

}  // namespace iso9660
