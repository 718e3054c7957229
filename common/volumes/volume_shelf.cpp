// A shelf: one read-only drive whose root holds a directory per disc, as a
// CD-ROM tower's driver shows its discs. The shelf file is read once; a disc
// is opened only when a path names something inside it, and one disc at a
// time is open, so a request costs the same on a shelf of a thousand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

struct Shelf {
    std::string file;  // the shelf file, without links
    std::string base;  // its directory, for relative paths
    std::vector<shelf::Disc> discs;
    std::string paths;
    std::vector<bool> warned;  // each disc that cannot be read is told once
    // The disc opened last, kept while the run keeps to it.
    size_t open_at = SIZE_MAX;
    std::shared_ptr<Volume> open_vol;

    std::string path(const shelf::Disc& d) const { return paths.substr(d.path_at, d.path_len); }

    const shelf::Disc* disc(std::string_view name) const {
        auto it = std::lower_bound(discs.begin(), discs.end(), name,
                                   [](const shelf::Disc& d, std::string_view n) { return d.name() < n; });
        return it != discs.end() && it->name() == name ? &*it : nullptr;
    }

    // The disc's volume, or nullptr with the reason it cannot be used.
    std::shared_ptr<Volume> open(const shelf::Disc& d, std::string& why) {
        auto fail = [&](std::string w) {
            why = std::move(w);
            return std::shared_ptr<Volume>();
        };
        std::string path = this->path(d);
        if (path[0] != '/') path = base + "/" + path;
        // A directory's links are checked against its path without links; of
        // an image only its name matters, and only a link can change that.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
        const bool link = S_ISLNK(st.st_mode);
        if (link && stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
        if (link || S_ISDIR(st.st_mode)) {
            char* real = realpath(path.c_str(), nullptr);
            if (!real) return fail(std::strerror(errno));
            path = real;
            std::free(real);
        }
        // Only what a drive entry may be; a FIFO or a terminal is never opened.
        if (S_ISREG(st.st_mode) && shelf::names_shelf(path)) return fail("it is a shelf");
        if (std::shared_ptr<Volume> v = volume_of(path, st, false)) return v;
        return fail("neither an image, a CD-ROM device nor a directory");
    }

    // The disc's volume, kept open from now on; the disc before goes first, so
    // that two are never open because of us.
    std::shared_ptr<Volume> volume(const shelf::Disc& d, std::string& why) {
        size_t i = size_t(&d - discs.data());
        if (open_at == i) return open_vol;
        open_at = SIZE_MAX;
        open_vol.reset();
        std::shared_ptr<Volume> vol = open(d, why);
        if (vol) {
            open_at = i;
            open_vol = vol;
        }
        return vol;
    }

    std::unique_ptr<VolumeDir> root_of(const shelf::Disc& d) {
        size_t i = size_t(&d - discs.data());
        std::string why;
        std::shared_ptr<Volume> vol = volume(d, why);
        std::unique_ptr<VolumeDir> root = vol ? vol->root() : nullptr;
        if (!root) {
            if (why.empty()) why = "it holds no readable ISO 9660 volume or directory";
            if (!warned[i])
                warn("disc " + std::string(d.name()) + " of " + file + " cannot be read (" + path(d) + "): " + why);
            warned[i] = true;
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
        for (const shelf::Disc& d : s_->discs) each(d.name(), e);
        return true;
    }
    size_t count_hint(size_t& name_bytes) const override {
        name_bytes = 0;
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

// Every block of the file from its start; false on a read error.
bool each_block(int fd, const std::function<void(std::string_view)>& take) {
    // A shelf of a thousand discs is some 30 KB: one read a pass.
    static char buf[64 * 1024];
    for (off_t at = 0;;) {
        ssize_t n = host.pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        take(std::string_view(buf, size_t(n)));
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

private:
    std::string file_;
    std::shared_ptr<Shelf> s_;

    // Two passes over the file: the first counts its lines, so that the
    // table of discs is made once at its size, never grown by doubling.
    bool read() {
        int fd = host.open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) return false;
        struct stat st;
        bool ok = host.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        size_t lines = 1, bytes = 0;
        shelf::Parser p;
        ok = ok && each_block(fd, [&](std::string_view b) {
            lines += size_t(std::count(b.begin(), b.end(), '\n'));
            bytes += b.size();
        });
        p.expect(lines, bytes);
        ok = ok && each_block(fd, [&](std::string_view b) { p.feed(b); });
        host.close(fd);
        if (!ok) return false;
        p.finish();
        for (const shelf::Skipped& sk : p.skipped)
            warn("line " + std::to_string(sk.line) + " of " + file_ + " skipped: " + sk.why);
        auto s = std::make_shared<Shelf>();
        s->file = file_;
        size_t slash = file_.rfind('/');
        s->base = slash == 0 ? "" : file_.substr(0, slash);
        s->discs = std::move(p.discs);
        s->paths = std::move(p.paths);
        s->warned.assign(s->discs.size(), false);
        s_ = std::move(s);
        return true;
    }
};

}  // namespace

void on_shelf_warning(std::function<void(const std::string&)> tell) { warnings() = std::move(tell); }

std::unique_ptr<Volume> shelf_volume(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || !shelf::names_shelf(path)) return nullptr;
    return std::make_unique<ShelfVolume>(path);
}

}  // namespace dos
