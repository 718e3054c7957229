// A shelf: one read-only drive whose root holds a directory per disc, as a
// CD-ROM tower's driver shows its discs. The shelf file is kept open: a
// request reads it up to its disc's line once a visit, and only a listing
// of the root holds every disc; a disc is opened only when a path names
// something inside it, and one disc at a time is open, so a request costs
// the same on a shelf of a thousand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "host/ascii.h"
#include "host/hostcalls.h"
#include "volumes/shelffile.h"
#include "volumes/volume.h"

namespace dos {

namespace {

std::function<void(const std::string&)>& warnings() {
    static std::function<void(const std::string&)> tell;
    return tell;
}

void warn(const std::string& what) {
    if (warnings()) warnings()(what);
}

// A disc's directory, with every file read-only whatever the medium says;
// it holds the disc's volume for as long as it lives.
class DiscDir : public VolumeDir {
public:
    DiscDir(std::shared_ptr<Volume> vol, std::unique_ptr<VolumeDir> d, std::string disc)
        : vol_(std::move(vol)), d_(std::move(d)), disc_(std::move(disc)) {}

    bool list(const std::function<void(std::string_view, const VolumeEntry&)>& each, bool sizes) override {
        if (!d_) return true;  // a disc that cannot be read is an empty directory
        return d_->list([&](std::string_view r, const VolumeEntry& e) { each(r, locked(e)); }, sizes);
    }
    size_t count_hint(size_t& name_bytes) const override { return d_ ? d_->count_hint(name_bytes) : 0; }
    bool repeats_names() const override { return d_ && d_->repeats_names(); }
    bool find_folded(const std::string& name, std::string& h) override { return d_ && d_->find_folded(name, h); }
    bool find(const std::string& raw, VolumeEntry& e) override {
        if (!d_ || !d_->find(raw, e)) return false;
        e = locked(e);
        return true;
    }
    std::unique_ptr<VolumeDir> dir(const std::string& raw) override {
        std::unique_ptr<VolumeDir> sub = d_ ? d_->dir(raw) : nullptr;
        if (!sub) return nullptr;
        return std::make_unique<DiscDir>(vol_, std::move(sub), disc_);
    }
    std::unique_ptr<ByteFile> open_read(const std::string& raw) override { return d_ ? d_->open_read(raw) : nullptr; }
    // Two discs may hold directories of the same extent or inode.
    std::string id() const override { return disc_ + "/" + (d_ ? d_->id() : std::string()); }
    std::string version() override { return d_ ? d_->version() : ""; }
    std::string host_path() const override { return d_ ? d_->host_path() : disc_; }

private:
    std::shared_ptr<Volume> vol_;
    std::unique_ptr<VolumeDir> d_;
    std::string disc_;

    static VolumeEntry locked(VolumeEntry e) {
        e.read_only = true;
        return e;
    }
};

bool each_block(int fd, const std::function<bool(std::string_view)>& take);

// Discs looked up one by one, and those not on the shelf, kept for the
// requests still to come.
constexpr size_t kFoundKept = 256;

struct Shelf {
    std::string file;  // the shelf file, without links
    std::string base;  // its directory, for relative paths
    int fd = -1;       // the shelf file, kept open: the paths stay in it
    // Every disc by name, read only when the root is listed (a mapper, a
    // search): a door's request looks its one disc up in the file instead,
    // so that no shelf's size weighs on it.
    bool listed = false;
    std::vector<shelf::Disc> discs;
    std::map<std::string, std::optional<shelf::Disc>, std::less<>> found;
    std::set<uint32_t> warned;  // by line: each disc that cannot be read is told once
    // The disc opened last (by line), kept while the run keeps to it, and
    // the path it was opened at; `released` while its medium is let go.
    uint32_t open_line = 0;
    std::shared_ptr<Volume> open_vol;
    std::string open_path;
    bool released = false;

    ~Shelf() {
        if (fd >= 0) host.close(fd);
    }

    std::string host_path(const shelf::Disc& d) const {
        std::string p = path(d);
        return !p.empty() && p[0] == '/' ? p : base + "/" + p;
    }

    std::string path(const shelf::Disc& d) const {
        std::string p(d.path_len, '\0');
        for (size_t got = 0; got < p.size();) {
            ssize_t n = host.pread(fd, p.data() + got, p.size() - got, off_t(d.path_at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "";
            got += size_t(n);
        }
        return p;
    }

    // Every disc, once; false when the file cannot be read. What it skips
    // is told.
    bool table() {
        if (listed) return true;
        struct stat st;
        if (host.fstat(fd, &st) != 0) return false;
        shelf::Parser p;
        p.keep_paths = false;
        // Room made once, never touched beyond what the discs take.
        p.expect(SIZE_MAX, size_t(st.st_size));
        if (!each_block(fd, [&](std::string_view b) {
                p.feed(b);
                return true;
            }))
            return false;
        p.finish();
        for (const shelf::Skipped& sk : p.skipped)
            warn("line " + std::to_string(sk.line) + " of " + file + " skipped: " + sk.why);
        discs = std::move(p.discs);
        listed = true;
        found.clear();
        return true;
    }

    // The disc of that name: its first line that names one, as the table
    // has it.
    const shelf::Disc* disc(std::string_view name) {
        if (listed) {
            auto it = std::lower_bound(discs.begin(), discs.end(), name,
                                       [](const shelf::Disc& d, std::string_view n) { return d.name() < n; });
            return it != discs.end() && it->name() == name ? &*it : nullptr;
        }
        auto it = found.find(name);
        if (it == found.end()) {
            if (found.size() >= kFoundKept) found.clear();
            shelf::Parser p;
            p.keep_paths = false;
            std::optional<shelf::Disc> hit;
            p.each = [&](const shelf::Disc& d) {
                if (d.name() != name) return true;
                hit = d;
                return false;
            };
            if (!each_block(fd, [&](std::string_view b) {
                    p.feed(b);
                    return !p.stopped();
                }))
                return nullptr;
            p.finish();
            it = found.emplace(std::string(name), hit).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    // The disc's volume, or nullptr with the reason it cannot be used.
    std::shared_ptr<Volume> open(const shelf::Disc& d, std::string& why, std::string& opened_at) {
        auto fail = [&](std::string w) {
            why = std::move(w);
            return std::shared_ptr<Volume>();
        };
        std::string path = host_path(d);
        // A directory's links are checked against its path without links; of
        // an image only its name matters, and only a link can change that.
        struct stat st;
        if (host.lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
        const bool link = S_ISLNK(st.st_mode);
        if (link && host.stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
        if (link || S_ISDIR(st.st_mode)) {
            char* real = host.realpath(path.c_str(), nullptr);
            if (!real) return fail(std::strerror(errno));
            path = real;
            std::free(real);
        }
        opened_at = path;
        // Only what a drive entry may be; a FIFO or a terminal is never opened.
        if (S_ISREG(st.st_mode) && shelf::names_shelf(path)) return fail("it is a shelf");
        if (std::shared_ptr<Volume> v = volume_of(path, st, false)) return v;
        return fail("neither an image, a CD-ROM device nor a directory");
    }

    // The disc's volume, kept open from now on; the disc before goes first, so
    // that two are never open because of us.
    std::shared_ptr<Volume> volume(const shelf::Disc& d, std::string& why) {
        const uint32_t i = d.line;
        if (open_line == i) return open_vol;
        open_line = 0;
        open_vol.reset();
        std::string at;
        std::shared_ptr<Volume> vol = open(d, why, at);
        if (vol) {
            open_line = i;
            open_vol = vol;
            open_path = at;
        }
        return vol;
    }

    std::unique_ptr<VolumeDir> root_of(const shelf::Disc& d) {
        std::string why;
        std::shared_ptr<Volume> vol = volume(d, why);
        std::unique_ptr<VolumeDir> root = vol ? vol->root() : nullptr;
        if (!root) {
            // A disc the user may not read is no damaged one.
            if (why.empty()) why = open_refusal(host_path(d));
            if (why.empty()) why = kNoVolume;
            if (warned.insert(d.line).second)
                warn("disc " + std::string(d.name()) + " (line " + std::to_string(d.line) + " of " + file +
                     ") cannot be read: " + path(d) + ": " + why);
            vol.reset();
        }
        return std::make_unique<DiscDir>(std::move(vol), std::move(root), std::string(d.name()));
    }
};

class ShelfRoot : public VolumeDir {
public:
    explicit ShelfRoot(std::shared_ptr<Shelf> s) : s_(std::move(s)) {}

    bool list(const std::function<void(std::string_view, const VolumeEntry&)>& each, bool) override {
        VolumeEntry e;
        e.dir = true;
        if (!s_->table()) return false;
        for (const shelf::Disc& d : s_->discs) each(d.name(), e);
        return true;
    }
    size_t count_hint(size_t& name_bytes) const override {
        name_bytes = 0;
        if (!s_->table()) return 0;
        for (const shelf::Disc& d : s_->discs) name_bytes += d.name().size() + 1;
        return s_->discs.size();
    }
    bool find(const std::string& raw, VolumeEntry& e) override {
        if (!s_->disc(raw)) return false;
        e = VolumeEntry();
        e.dir = true;
        return true;
    }
    std::unique_ptr<VolumeDir> dir(const std::string& raw) override {
        const shelf::Disc* d = s_->disc(raw);
        return d ? s_->root_of(*d) : nullptr;
    }
    std::unique_ptr<ByteFile> open_read(const std::string&) override { return nullptr; }
    std::string id() const override { return "/"; }
    // The shelf file is read once a run: its discs never change under it.
    std::string version() override { return "read once"; }
    std::string host_path() const override { return s_->file; }

private:
    std::shared_ptr<Shelf> s_;
};

// The blocks of the file from its start while `take` wants more; false on
// a read error.
bool each_block(int fd, const std::function<bool(std::string_view)>& take) {
    // A shelf of a thousand discs is some 30 KB: one read.
    static char buf[64 * 1024];
    for (off_t at = 0;;) {
        ssize_t n = host.pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (!take(std::string_view(buf, size_t(n)))) return true;
        at += n;
    }
}

class ShelfVolume : public Volume {
public:
    explicit ShelfVolume(std::string file) : file_(std::move(file)) {}

    std::unique_ptr<VolumeDir> root() override {
        if (!s_ && !read()) return nullptr;
        return std::make_unique<ShelfRoot>(s_);
    }
    bool read_only() const override { return true; }
    // Discs are media that a run does not see change, as on a tower.
    bool unchanging() const override { return true; }
    bool shelf() const override { return true; }
    // A disc's directory is a valid 8.3 name: the component is it, in any case.
    std::string disc_of(const std::vector<std::string>& path) const override {
        return path.empty() ? "" : upcased(path[0]);
    }
    void release() override {
        if (s_ && s_->listed) {
            std::vector<shelf::Disc>().swap(s_->discs);
            s_->listed = false;
        }
        if (s_ && s_->open_vol && !s_->released) {
            s_->open_vol->release();
            s_->released = true;
        }
    }
    // The shelf file is read again only when it is another file or changed,
    // or when the disc open is not the one that was read (the drive keeps
    // its directories open). A directory disc may change between two
    // requests, and what the drive keeps of it must not outlive one: then
    // the shelf is read afresh too.
    bool resume(const std::string& entry) override {
        if (!s_ || (s_->open_vol && !s_->open_vol->unchanging())) return false;
        int fd = host.open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) return false;
        struct stat st;
        bool same = host.fstat(fd, &st) == 0 && stamp_of(st) == stamp_;
        host.close(fd);
        if (same && s_->open_vol && s_->released) same = s_->open_vol->resume(s_->open_path);
        s_->released = false;
        return same;
    }

private:
    std::string file_;
    std::shared_ptr<Shelf> s_;
    std::string stamp_;  // the shelf file's, as read

    static std::string stamp_of(const struct stat& st) {
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
               std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    }

    // Two passes over the file: the first counts its lines, so that the
    // table of discs is made once at its size, never grown by doubling.
    bool read() {
        int fd = host.open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) return false;
        struct stat st;
        char probe;
        // A shelf that cannot be read at all is no drive; its lines are read
        // when a listing or a disc asks for them.
        if (host.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || host.pread(fd, &probe, 1, 0) < 0) {
            host.close(fd);
            return false;
        }
        stamp_ = stamp_of(st);
        auto s = std::make_shared<Shelf>();
        s->file = file_;
        s->fd = fd;
        size_t slash = file_.rfind('/');
        s->base = slash == 0 ? "" : file_.substr(0, slash);
        s_ = std::move(s);
        return true;
    }
};

}  // namespace

void on_shelf_warning(std::function<void(const std::string&)> tell) { warnings() = std::move(tell); }

std::unique_ptr<Volume> shelf_volume(const std::string& path, const struct stat& st, int&) {
    if (!S_ISREG(st.st_mode) || !shelf::names_shelf(path)) return nullptr;
    return std::make_unique<ShelfVolume>(path);
}

}  // namespace dos
