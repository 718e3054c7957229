// A drive backed by a host directory: DOS names and aliases as it lists,
// only directories and regular files shown, nothing reached outside its root.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "dosname.h"
#include "drive.h"
#include "hostcalls.h"

namespace dos {

HostCalls host;

void reset_host_calls() {
    host.read = ::read;
    host.write = ::write;
    host.close = ::close;
    host.copy_file_range = [](int in, off_t* ino, int out, off_t* outo, size_t n, unsigned fl) -> ssize_t {
        return ::copy_file_range(in, ino, out, outo, n, fl);
    };
}
static const bool host_ready = (reset_host_calls(), true);

namespace {

class FdFile : public ByteFile {
public:
    explicit FdFile(int fd) : fd_(fd) {}
    ~FdFile() override {
        if (fd_ >= 0) host.close(fd_);
    }
    ssize_t read(void* buf, size_t n) override {
        for (;;) {
            ssize_t r = host.read(fd_, buf, n);
            if (r >= 0 || errno != EINTR) return r;
        }
    }
    ssize_t write(const void* buf, size_t n) override {
        const char* p = static_cast<const char*>(buf);
        size_t done = 0;
        while (done < n) {
            ssize_t r = host.write(fd_, p + done, n - done);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = ENOSPC;
                return -1;
            }
            done += static_cast<size_t>(r);
        }
        return static_cast<ssize_t>(done);
    }
    bool close() override {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || host.close(fd) == 0;
    }
    int fd() const override { return fd_; }

private:
    int fd_;
};

enum class Kind { none, dir, file };

struct Shown {
    std::string host;  // name in its host directory
    std::string dos;
    Kind kind = Kind::none;
    std::string real;  // where it leads, inside the root
    mode_t mode = 0;   // of what it leads to; a whole stat buffer per entry was most of a big listing
    uint64_t size = 0;
    void take(const struct stat& st) {
        mode = st.st_mode;
        size = uint64_t(st.st_size);
    }
};

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

class DirDrive : public Drive {
public:
    explicit DirDrive(std::string root) : root_(std::move(root)) {}

    bool list(const Components& dir, std::vector<DirEntry>& out) override {
        std::string hd;
        std::vector<Shown> shown;
        if (!walk(dir, dir.size(), hd) || !scan(hd, shown)) return false;
        out.clear();
        if (!dir.empty()) {
            out.push_back({".", kAttrDir, 0});
            out.push_back({"..", kAttrDir, 0});
        }
        // Sorted by reference: moving whole entries, stat buffers and all, was
        // most of a listing's copying.
        std::vector<const Shown*> order;
        order.reserve(shown.size());
        for (const Shown& s : shown) order.push_back(&s);
        std::sort(order.begin(), order.end(), [](const Shown* a, const Shown* b) { return a->dos < b->dos; });
        listed_dir_ = hd;
        listed_.clear();
        out.reserve(out.size() + order.size());
        listed_.reserve(order.size());
        for (const Shown* s : order) {
            out.push_back({s->dos, attr_of(*s), s->kind == Kind::file ? s->size : 0});
            listed_.push_back({s->dos, s->host});
        }
        return true;
    }

    std::unique_ptr<ByteFile> open_read(const Components& file) override {
        Shown hit;
        if (!locate(file, hit) || hit.kind != Kind::file) return nullptr;
        // O_NONBLOCK: a FIFO swapped in after the check must not hang the door.
        int fd = ::open(hit.real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<FdFile>(fd);
    }

    std::unique_ptr<ByteFile> open_write(const Components& file) override {
        if (file.empty()) return nullptr;
        std::string hd;
        if (!walk(file, file.size() - 1, hd)) return nullptr;
        if (hd == listed_dir_) listed_.clear();  // a new entry may take a listed alias
        Shown hit;
        int fd;
        if (find(hd, file.back(), hit)) {
            if (hit.kind != Kind::file || (attr_of(hit) & kAttrReadOnly)) return nullptr;
            fd = ::open(hit.real.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } else {
            if (!plain_component(file.back())) return nullptr;
            // O_EXCL: a name we do not show (a FIFO, a dangling link) is never written through.
            fd = ::open(join(hd, file.back()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        }
        if (fd < 0) return nullptr;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<FdFile>(fd);
    }

    bool remove(const Components& file) override {
        if (file.empty()) return false;
        std::string hd;
        Shown hit;
        if (!walk(file, file.size() - 1, hd)) return false;
        // A name the last listing returned means the entry it named then: as
        // on DOS, deleting one entry does not move another's alias onto it.
        const std::string* was = listed_host(hd, file.back());
        if (was ? !exact(hd, *was, hit) : !find(hd, file.back(), hit)) return false;
        if (hit.kind != Kind::file || (attr_of(hit) & kAttrReadOnly)) return false;
        // The entry goes, not what a link points at.
        return ::unlink(join(hd, hit.host).c_str()) == 0;
    }

    bool rename(const Components& from, const Components& to) override {
        if (from.empty() || to.empty()) return false;
        std::string hd, hd2;
        Shown src, dst;
        if (!walk(from, from.size() - 1, hd) || !walk(to, to.size() - 1, hd2) || hd != hd2) return false;
        if (!find(hd, from.back(), src) || src.kind != Kind::file) return false;
        std::string name = to.back();
        if (find(hd, name, dst)) {
            if (dst.kind != Kind::file || (attr_of(dst) & kAttrReadOnly)) return false;
            name = dst.host;
        } else if (!plain_component(name)) {
            return false;
        }
        if (hd == listed_dir_) listed_.clear();
        return ::rename(join(hd, src.host).c_str(), join(hd, name).c_str()) == 0;
    }

    int lock(const Components& dir) override {
        std::string hd;
        if (!walk(dir, dir.size(), hd)) return -1;
        int fd = ::open(hd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -2;
        }
        return fd;
    }

private:
    std::string root_;
    // The last directory listed, and its entries as (DOS name, host name) in DOS name order.
    std::string listed_dir_;
    std::vector<std::pair<std::string, std::string>> listed_;

    const std::string* listed_host(const std::string& hd, const std::string& comp) const {
        if (hd != listed_dir_) return nullptr;
        std::pair<std::string, std::string> key{upcased(comp), ""};
        auto it = std::lower_bound(listed_.begin(), listed_.end(), key,
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
        return it != listed_.end() && it->first == key.first ? &it->second : nullptr;
    }

    // The host entry of exactly this name, if DOS may see it.
    bool exact(const std::string& hd, const std::string& host_name, Shown& hit) const {
        int dfd = ::open(hd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return false;
        hit.host = host_name;
        Kind k = classify(dfd, hd, host_name, hit);
        ::close(dfd);
        return k != Kind::none;
    }

    static uint8_t attr_of(const Shown& s) {
        if (s.kind == Kind::dir) return kAttrDir;
        return (s.mode & S_IWUSR) ? kAttrArchive : kAttrArchive | kAttrReadOnly;
    }

    static bool plain_component(const std::string& c) {
        return !c.empty() && c != "." && c != ".." && c.find('\0') == std::string::npos &&
               c.find('/') == std::string::npos;
    }

    bool inside(const std::string& real) const {
        if (root_ == "/") return true;
        return real == root_ || (real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 &&
                                 real[root_.size()] == '/');
    }

    // What a host entry shows as; Kind::none for what DOS must not see.
    Kind classify(int dirfd, const std::string& dir, const std::string& name, Shown& s) const {
        s.kind = Kind::none;
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::none;
        s.real = join(dir, name);
        if (S_ISLNK(st.st_mode)) {
            char* r = realpath(s.real.c_str(), nullptr);
            if (!r) return Kind::none;
            s.real = r;
            std::free(r);
            if (!inside(s.real) || stat(s.real.c_str(), &st) != 0) return Kind::none;
        }
        s.take(st);
        if (S_ISDIR(st.st_mode))
            s.kind = Kind::dir;
        else if (S_ISREG(st.st_mode))
            s.kind = Kind::file;
        return s.kind;
    }

    // The shown entries of a host directory with their DOS names. A plain
    // directory or regular file is known from its entry's type: a listing
    // stats only files, for their mode and size (`sizes`), a lookup not even
    // those, and neither builds their paths (`real` stays empty). A walk looks
    // every step up among these, so this halves its stat calls.
    bool scan(const std::string& hd, std::vector<Shown>& out, bool sizes = true, bool named = true) const {
        DIR* d = opendir(hd.c_str());
        if (!d) return false;
        int dfd = dirfd(d);
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || is_hidden(name)) continue;
            Shown s;
            s.host = std::move(name);
            if (e->d_type == DT_DIR) {
                s.kind = Kind::dir;  // 0x10 and size 0 need no stat
            } else if (e->d_type == DT_REG && !sizes) {
                s.kind = Kind::file;
            } else if (struct stat st; e->d_type == DT_REG &&
                       fstatat(dfd, s.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                s.take(st);
                s.kind = Kind::file;
            } else if (classify(dfd, hd, s.host, s) == Kind::none) {
                continue;
            }
            out.push_back(std::move(s));
        }
        closedir(d);
        if (named) name(out);
        return true;
    }

    static void name(std::vector<Shown>& out) {
        std::vector<std::string> names;
        names.reserve(out.size());
        for (const Shown& s : out) names.push_back(s.host);
        std::vector<std::string> dn = dos_names(names);
        for (size_t i = 0; i < out.size(); ++i) out[i].dos = std::move(dn[i]);
    }

    // The entry a component names when no host entry has exactly its name:
    // the one whose DOS name it is, else the first whose host name it is
    // without regard to case. A name without "~" is no alias, so the DOS
    // names need not be worked out: of the host names that upper-case to an
    // 8.3 name, the first in byte order has it as its DOS name.
    static Shown* match(std::vector<Shown>& shown, const std::string& comp) {
        std::string up = upcased(comp);
        if (up.find('~') != std::string::npos) {
            name(shown);
            for (int pass = 0; pass < 2; ++pass)
                for (Shown& s : shown)
                    if (iequal(pass == 0 ? s.dos : s.host, comp)) return &s;
            return nullptr;
        }
        Shown *first = nullptr, *least = nullptr;
        for (Shown& s : shown)
            if (iequal(s.host, comp)) {
                if (!first) first = &s;
                if (!least || s.host < least->host) least = &s;
            }
        return is_83(up) ? least : first;
    }

    // One component in a host directory: the exact host name first, then the
    // DOS name, then the host name, both without regard to case.
    bool find(const std::string& hd, const std::string& comp, Shown& hit) const {
        if (!plain_component(comp)) return false;
        int dfd = ::open(hd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return false;
        hit.host = comp;
        Kind k = classify(dfd, hd, comp, hit);
        std::vector<Shown> shown;
        if (k == Kind::none && scan(hd, shown, false, false)) {
            if (Shown* s = match(shown, comp)) {
                // The scan left it unstatted; the caller needs its mode and path.
                hit.host = std::move(s->host);
                k = classify(dfd, hd, hit.host, hit);
            }
        }
        ::close(dfd);
        return k != Kind::none;
    }

    bool walk(const Components& parts, size_t n, std::string& hd) const {
        hd = root_;
        for (size_t i = 0; i < n; ++i) {
            Shown s;
            if (!find(hd, parts[i], s) || s.kind != Kind::dir) return false;
            hd = s.real;
        }
        return true;
    }

    bool locate(const Components& file, Shown& hit) const {
        if (file.empty()) return false;
        std::string hd;
        return walk(file, file.size() - 1, hd) && find(hd, file.back(), hit);
    }
};

}  // namespace

std::unique_ptr<Drive> make_dir_drive(const std::string& host_root) {
    return std::make_unique<DirDrive>(host_root);
}

}  // namespace dos
