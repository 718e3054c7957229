// A volume backed by a host directory. It walks from the drive's root by
// descriptors: every step is an openat with O_NOFOLLOW, and a link is read
// and followed one component at a time, so the entry that was checked is the
// entry that is opened, and a link swapped in between fails the open instead
// of leading off the drive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "hostcalls.h"
#include "volume.h"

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
    bool next_span(int& fd, uint64_t& offset, uint64_t& len) override {
        off_t at = lseek(fd_, 0, SEEK_CUR);
        if (at < 0) return false;
        fd = fd_;
        offset = uint64_t(at);
        len = UINT64_MAX;
        return true;
    }
    void skip(uint64_t n) override { lseek(fd_, off_t(n), SEEK_CUR); }

private:
    int fd_;
};

// A directory held open, and the one it was reached from, so that ".." in a
// link's target climbs by descriptors too; the root has none above it.
struct Node {
    int fd;
    std::shared_ptr<Node> up;
    Node(int f, std::shared_ptr<Node> u) : fd(f), up(std::move(u)) {}
    ~Node() { ::close(fd); }
};
using NodeP = std::shared_ptr<Node>;

constexpr int kMaxLinks = 40;  // as the kernel allows in one path

struct Drv {
    std::string root_path;  // without links, as the drive table resolved it
    NodeP root;
};

// Where name in dir leads: the directory that holds the entry at the end of
// its links, and its name there ("." when the target is that directory
// itself), with its stat. False for a broken link, a loop, or a link that
// leaves the drive.
bool resolve(const Drv& drv, NodeP dir, std::string name, NodeP& at, std::string& final, struct stat& st,
             int& links);

// One directory component of a link's target.
NodeP step(const Drv& drv, const NodeP& cur, const std::string& c, int& links) {
    if (c == ".") return cur;
    if (c == "..") return cur->up;  // nullptr above the root
    NodeP at;
    std::string final;
    struct stat st;
    if (!resolve(drv, cur, c, at, final, st, links) || !S_ISDIR(st.st_mode)) return nullptr;
    if (final == ".") return at;
    int fd = openat(at->fd, final.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_shared<Node>(fd, at);
}

bool resolve(const Drv& drv, NodeP dir, std::string name, NodeP& at, std::string& final, struct stat& st,
             int& links) {
    for (;;) {
        if (fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            at = std::move(dir);
            final = std::move(name);
            return true;
        }
        if (++links > kMaxLinks) return false;
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = readlinkat(dir->fd, name.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size()) return false;
        target.resize(size_t(n));
        NodeP cur = dir;
        if (target[0] == '/') {
            const std::string& r = drv.root_path;
            if (r != "/") {
                if (target.compare(0, r.size(), r) != 0 || (target.size() > r.size() && target[r.size()] != '/'))
                    return false;
                target.erase(0, r.size());
            }
            cur = drv.root;
        }
        std::vector<std::string> parts;
        for (size_t i = 0; i <= target.size();) {
            size_t j = target.find('/', i);
            if (j == std::string::npos) j = target.size();
            if (j > i) parts.push_back(target.substr(i, j - i));
            i = j + 1;
        }
        if (parts.empty()) parts.push_back(".");
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            if (!(cur = step(drv, cur, parts[i], links))) return false;
        std::string last = parts.back();
        if (last == "..") {
            if (!(cur = cur->up)) return false;
            last = ".";
        }
        dir = std::move(cur);
        name = std::move(last);
    }
}

std::string id_of(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class HostDir : public VolumeDir {
public:
    HostDir(std::shared_ptr<const Drv> drv, NodeP node) : drv_(std::move(drv)), node_(std::move(node)) {}

    bool list(const std::function<void(std::string_view, const RawEntry&)>& each, bool sizes) override {
        int fd = openat(node_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        DIR* d = fdopendir(fd);
        if (!d) {
            ::close(fd);
            return false;
        }
        while (struct dirent* de = readdir(d)) {
            std::string_view name = de->d_name;
            if (name == "." || name == "..") continue;
            RawEntry e;
            struct stat st;
            if (de->d_type == DT_DIR) {
                e.dir = true;  // 0x10 and size 0 need no stat
            } else if (de->d_type == DT_REG && !sizes) {
            } else if (de->d_type == DT_REG) {
                if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
                take(st, e);
            } else if (!find(de->d_name, e)) {
                continue;  // a device, FIFO, socket, or a link that leads nowhere or off the drive
            }
            each(name, e);
        }
        closedir(d);
        return true;
    }

    bool find(const std::string& raw, RawEntry& e) override {
        NodeP at;
        std::string final;
        struct stat st;
        int links = 0;
        if (!resolve(*drv_, node_, raw, at, final, st, links)) return false;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
        take(st, e);
        return true;
    }

    std::unique_ptr<VolumeDir> dir(const std::string& raw) override {
        if (raw == "." || raw == "..") return nullptr;
        int links = 0;
        NodeP n = step(*drv_, node_, raw, links);
        if (!n) return nullptr;
        return std::make_unique<HostDir>(drv_, std::move(n));
    }

    std::unique_ptr<ByteFile> open_read(const std::string& raw) override {
        // O_NONBLOCK: a FIFO swapped in after the check must not hang the door.
        return open_at(raw, O_RDONLY | O_NONBLOCK);
    }

    std::unique_ptr<ByteFile> open_write(const std::string& raw, bool create) override {
        if (!create) return open_at(raw, O_WRONLY | O_TRUNC | O_NONBLOCK);
        // O_EXCL: a name we do not show (a FIFO, a dangling link) is never written through.
        int fd = openat(node_->fd, raw.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        return regular(fd);
    }

    // The entry goes, not what a link points at.
    bool remove(const std::string& raw) override { return unlinkat(node_->fd, raw.c_str(), 0) == 0; }

    bool rename(const std::string& from, const std::string& to) override {
        return renameat(node_->fd, from.c_str(), node_->fd, to.c_str()) == 0;
    }

    int lock() override {
        int fd = openat(node_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -2;
        }
        return fd;
    }

    std::string id() const override { return id_of(node_->fd); }

private:
    std::shared_ptr<const Drv> drv_;
    NodeP node_;

    static void take(const struct stat& st, RawEntry& e) {
        e.dir = S_ISDIR(st.st_mode);
        e.read_only = !(st.st_mode & S_IWUSR);  // for root too: the owner's bit decides
        e.size = e.dir ? 0 : uint64_t(st.st_size);
    }

    std::unique_ptr<ByteFile> open_at(const std::string& raw, int flags) {
        NodeP at;
        std::string final;
        struct stat st;
        int links = 0;
        if (!resolve(*drv_, node_, raw, at, final, st, links) || !S_ISREG(st.st_mode)) return nullptr;
        return regular(openat(at->fd, final.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    }

    static std::unique_ptr<ByteFile> regular(int fd) {
        if (fd < 0) return nullptr;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<FdFile>(fd);
    }
};

class DirVolume : public Volume {
public:
    explicit DirVolume(std::string root) : root_path_(std::move(root)) {}
    std::unique_ptr<VolumeDir> root() override {
        int fd = ::open(root_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        auto drv = std::make_shared<Drv>();
        drv->root_path = root_path_;
        drv->root = std::make_shared<Node>(fd, nullptr);
        NodeP r = drv->root;
        return std::make_unique<HostDir>(std::move(drv), std::move(r));
    }
    bool read_only() const override { return false; }
    bool fixed() const override { return false; }

private:
    std::string root_path_;
};

}  // namespace

std::unique_ptr<Volume> make_dir_volume(const std::string& host_root) {
    return std::make_unique<DirVolume>(host_root);
}

std::unique_ptr<Drive> make_dir_drive(const std::string& host_root) { return make_drive(make_dir_volume(host_root)); }

}  // namespace dos
