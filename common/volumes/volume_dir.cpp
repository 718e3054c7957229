// A volume backed by a host directory. It walks from the drive's root by
// descriptors: every step is an openat with O_NOFOLLOW, and a link is read
// and followed one component at a time, so the entry that was checked is the
// entry that is opened, and a link swapped in between fails the open instead
// of leading off the drive.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/hostcalls.h"
#include "host/hostfile.h"
#include "volumes/volume.h"

namespace dos {

namespace {

// All n bytes at the file's end, or -1 (a full disk when the host wrote none).
ssize_t write_all(HostFile& f, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = host.write(f.fd, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(r);
        f.at += uint64_t(r);
        if (f.at > f.end) f.end = f.at;
    }
    return static_cast<ssize_t>(done);
}

// A regular file of the host. Its place is kept here, so that a copy
// knows where its bytes lie without asking the host.
class FdFile : public ByteFile {
public:
    explicit FdFile(int fd, uint64_t size = 0, bool holes = false, std::string id = "")
        : size_(size), id_(std::move(id)) {
        f_.fd = fd;
        f_.sparse = holes;
    }
    ~FdFile() override {
        if (f_.fd >= 0) host.close(f_.fd);
    }
    ssize_t read(void* buf, size_t n) override {
        if (moved_) {
            if (host.lseek(f_.fd, off_t(f_.at), SEEK_SET) < 0) return -1;
            moved_ = false;
        }
        for (;;) {
            ssize_t r = host.read(f_.fd, buf, n);
            if (r > 0) f_.at += uint64_t(r);
            if (r >= 0 || errno != EINTR) return r;
        }
    }
    ssize_t write(const void* buf, size_t n) override { return write_all(f_, buf, n); }
    bool close() override {
        if (f_.fd < 0) return true;
        bool ok = close_holes(f_);
        ok = host.close(f_.fd) == 0 && ok;
        f_.fd = -1;
        return ok;
    }
    uint64_t size_hint() const override { return size_; }
    ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
        for (;;) {
            ssize_t r = host.pread(f_.fd, buf, n, off_t(offset));
            if (r >= 0 || errno != EINTR) return r;
        }
    }

    std::string identity() const override { return id_; }

    bool span(ByteFile& to, Span& s) override {
        if (f_.fd < 0) return false;
        const HostFile* out = to.host_file();
        // Looking for holes moves the host's place in the file. Past its
        // size at open, or in its last piece of data, only the end of the
        // data tells where the file ends.
        moved_ = moved_ || f_.sparse;
        if (!f_.sparse || f_.at >= size_ || !host_run(f_.fd, f_.at, size_, s.len, s.hole)) {
            s.len = UINT64_MAX;
            s.hole = false;
        } else if (!s.hole && f_.at + s.len >= size_) {
            s.len = UINT64_MAX;
        }
        s.direct = !s.hole && out && pages_alike(f_.at, *out);
        return true;
    }
    ssize_t move(ByteFile& to, uint64_t n) override {
        HostFile* out = to.host_file();
        if (!out) return -1;
        moved_ = true;
        return kernel_copy(f_.fd, &f_.at, *out, size_t(n));
    }
    bool pass(uint64_t n) override {
        moved_ = true;
        f_.at += n;
        return true;
    }
    bool takes_holes() const override { return f_.fd >= 0; }
    bool leave_hole(uint64_t n) override { return dos::leave_hole(f_, n); }
    HostFile* host_file() override { return f_.fd >= 0 ? &f_ : nullptr; }

private:
    HostFile f_;
    uint64_t size_;
    bool moved_ = false;  // the host's place in the file is not f_.at
    std::string id_;
};

// A directory held open, and the one it was reached from, so that ".." in a
// link's target climbs by descriptors too; the root has none above it.
struct Node {
    int fd;
    std::shared_ptr<Node> up;
    bool listed = false;  // its entries were read, which moves its place
    // Opened `depth` names below `base` in one step: the directories between
    // are opened only if a ".." climbs into them.
    std::shared_ptr<Node> base;
    int depth = 0;
    Node(int f, std::shared_ptr<Node> u) : fd(f), up(std::move(u)) {}
    ~Node() { host.close(fd); }
};
using NodeP = std::shared_ptr<Node>;

// The directory above n; nullptr above the root.
NodeP above(const NodeP& n) {
    if (n->up || !n->base) return n->up;
    if (n->depth <= 1) return n->up = n->base;
    // No link lay on the way down, so ".." is the directory the way passed.
    int fd = host.openat(n->fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto p = std::make_shared<Node>(fd, nullptr);
    p->base = n->base;
    p->depth = n->depth - 1;
    return n->up = p;
}

// The first n components of a link's target, plain names, opened from `from`
// in one call where none of them is a link (the kernel refuses any link on
// the way, and anything that is not a directory before it is opened);
// nullptr otherwise, and they are taken one at a time.
NodeP beneath(const NodeP& from, const std::vector<std::string>& parts, size_t n) {
    static bool unsupported = false;
    if (unsupported) return nullptr;
    std::string rel;
    for (size_t i = 0; i < n; ++i) {
        if (i) rel += '/';
        rel += parts[i];
    }
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd = host.openat2(from->fd, rel.c_str(), &how, sizeof how);
    if (fd < 0) {
        // An old kernel, or a sandbox that forbids the call.
        if (errno == ENOSYS || errno == EPERM) unsupported = true;
        return nullptr;
    }
    auto node = std::make_shared<Node>(fd, nullptr);
    node->base = from;
    node->depth = int(n);
    return node;
}

constexpr int kMaxLinks = 40;  // as the kernel allows in one path
constexpr size_t kDirentBuf = 32 * 1024;  // bytes of entries per read of a directory
// A directory unchanged for this long keeps its time until its next change,
// on every file system's clock (FAT's counts in steps of 2 seconds).
constexpr long kSettledSeconds = 3;

struct HostTree {
    std::string root_path;  // without links, as the drive table resolved it
    NodeP root;
};

// Where name in dir leads: the directory that holds the entry at the end of
// its links, and its name there ("." when the target is that directory
// itself), with its stat. False for a broken link, a loop, or a link that
// leaves the drive.
bool resolve(const HostTree& drv, NodeP dir, std::string name, NodeP& at, std::string& final, struct stat& st,
             int& links);

// One directory component of a link's target.
NodeP step(const HostTree& drv, const NodeP& cur, const std::string& c, int& links) {
    if (c == ".") return cur;
    if (c == "..") return above(cur);  // nullptr above the root
    // Most components are plain directories: one open, which opens nothing
    // else (a device is refused before it is opened). Only a link, which
    // O_NOFOLLOW refuses, is read and followed step by step.
    int fd = host.openat(cur->fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) return std::make_shared<Node>(fd, cur);
    if (errno != ELOOP && errno != ENOTDIR) return nullptr;
    NodeP at;
    std::string final;
    struct stat st;
    if (!resolve(drv, cur, c, at, final, st, links) || !S_ISDIR(st.st_mode)) return nullptr;
    if (final == ".") return at;
    fd = host.openat(at->fd, final.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_shared<Node>(fd, at);
}

bool resolve(const HostTree& drv, NodeP dir, std::string name, NodeP& at, std::string& final, struct stat& st,
             int& links) {
    for (;;) {
        if (host.fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            at = std::move(dir);
            final = std::move(name);
            return true;
        }
        if (++links > kMaxLinks) return false;
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = host.readlinkat(dir->fd, name.c_str(), target.data(), target.size());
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
        const size_t dirs = parts.size() - 1;
        size_t i = 0, plain = 0;
        while (plain < dirs && parts[plain] != "." && parts[plain] != "..") ++plain;
        if (plain >= 2)
            if (NodeP n = beneath(cur, parts, plain)) {
                cur = std::move(n);
                i = plain;
            }
        for (; i < dirs; ++i)
            if (!(cur = step(drv, cur, parts[i], links))) return false;
        std::string last = parts.back();
        if (last == "..") {
            if (!(cur = above(cur))) return false;
            last = ".";
        }
        dir = std::move(cur);
        name = std::move(last);
    }
}

std::string id_of(const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

// One inode, unchanged since: a file written between two opens is other bytes.
std::string file_identity(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::string id_of(int fd) {
    struct stat st;
    return host.fstat(fd, &st) == 0 ? id_of(st) : "";
}

// How many hidden names a new file tries before it gives up: only names
// someone else planted stand in its way.
constexpr int kPartTries = 100;

std::string part_name(const std::string& part, int i) { return i == 0 ? part : part + "." + std::to_string(i); }

// A file that takes its target's name when whole. Where the file system
// allows it, the file has no name until then (O_TMPFILE) and is linked in
// under a fresh hidden name just before the rename; elsewhere it is created
// under a fresh hidden name. Either way nothing planted is opened.
class HostReplacement : public ReplacementFile {
public:
    HostReplacement(NodeP dir, std::string target, std::string part)
        : dir_(std::move(dir)), target_(std::move(target)), part_(std::move(part)) {}
    ~HostReplacement() override {
        if (f_.fd >= 0) host.close(f_.fd);
        if (!named_.empty()) host.unlinkat(dir_->fd, named_.c_str(), 0);
    }

    bool create() {
        // A descriptor the host names can be given a name again: the file
        // is made unnamed and linked in once whole.
        if (fd_names()) {
            f_.fd = host.openat(dir_->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (f_.fd >= 0) return true;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        }
        for (int i = 0; i < kPartTries; ++i) {
            std::string n = part_name(part_, i);
            f_.fd = host.openat(dir_->fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            if (f_.fd >= 0) {
                named_ = n;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    ssize_t read(void*, size_t) override {
        errno = EBADF;
        return -1;
    }
    ssize_t write(const void* buf, size_t n) override { return write_all(f_, buf, n); }
    bool close() override { return true; }  // commit closes
    bool takes_holes() const override { return f_.fd >= 0; }
    bool leave_hole(uint64_t n) override { return dos::leave_hole(f_, n); }
    HostFile* host_file() override { return f_.fd >= 0 ? &f_ : nullptr; }

    bool commit() override {
        // What fails leaves nothing: the destructor closes the file and removes its hidden name.
        if (f_.fd < 0 || !close_holes(f_)) return false;
        if (named_.empty()) {
            // An unnamed file takes a free target's name at once: one change
            // of the directory, not a hidden name and a rename.
            switch (link_to_target()) {
                case Linked::done: return true;
                case Linked::failed: return false;
                case Linked::taken: break;
            }
            if (!link_in()) return false;
        }
        int fd = f_.fd;
        f_.fd = -1;
        // A full disk often shows only when the file is closed.
        if (host.close(fd) != 0) return false;
        if (host.renameat(dir_->fd, named_.c_str(), dir_->fd, target_.c_str()) != 0) return false;
        named_.clear();
        return true;
    }

private:
    NodeP dir_;
    std::string target_, part_;
    HostFile f_;
    std::string named_;  // the hidden name it has, when it has one

    enum class Linked { done, failed, taken };
    Linked link_to_target() {
        struct stat mine;
        if (host.fstat(f_.fd, &mine) != 0) return Linked::failed;
        const std::string self = fd_name(f_.fd);
        if (host.linkat(AT_FDCWD, self.c_str(), dir_->fd, target_.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno == EEXIST ? Linked::taken : Linked::failed;
        int fd = f_.fd;
        f_.fd = -1;
        if (host.close(fd) == 0) return Linked::done;
        // A full disk that shows only now: the name goes again, if it is still this file's.
        struct stat there;
        if (host.fstatat(dir_->fd, target_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == mine.st_dev &&
            there.st_ino == mine.st_ino)
            host.unlinkat(dir_->fd, target_.c_str(), 0);
        return Linked::failed;
    }

    bool link_in() {
        const std::string self = fd_name(f_.fd);
        for (int i = 0; i < kPartTries; ++i) {
            std::string n = part_name(part_, i);
            if (host.linkat(AT_FDCWD, self.c_str(), dir_->fd, n.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named_ = n;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
};

class HostDir : public VolumeDir {
public:
    HostDir(std::shared_ptr<const HostTree> tree, NodeP node, std::string path)
        : tree_(std::move(tree)), node_(std::move(node)), path_(std::move(path)) {}

    bool list(const std::function<void(std::string_view, const VolumeEntry&)>& each, bool sizes) override {
        return each_dirent([&](const struct dirent64& de) {
            VolumeEntry e;
            struct stat st;
            if (de.d_type == DT_DIR) {
                e.dir = true;  // 0x10 and size 0 need no stat
            } else if (de.d_type == DT_REG && !sizes) {
            } else if (de.d_type == DT_REG) {
                if (host.fstatat(node_->fd, de.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
                entry_of(st, e);
            } else if (!find(de.d_name, e)) {
                return;  // a device, FIFO, socket, or a link that leads nowhere or off the drive
            }
            each(de.d_name, e);
        });
    }

    bool list_names(const std::function<void(std::string_view, bool)>& each) override {
        return each_dirent(
            [&](const struct dirent64& de) { each(de.d_name, de.d_type == DT_DIR || de.d_type == DT_REG); });
    }

    bool find(const std::string& name, VolumeEntry& e) override {
        NodeP at;
        std::string final;
        struct stat st;
        int links = 0;
        if (!resolve(*tree_, node_, name, at, final, st, links)) return false;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
        entry_of(st, e);
        return true;
    }

    std::unique_ptr<VolumeDir> dir(const std::string& name) override {
        if (name == "." || name == "..") return nullptr;
        int links = 0;
        NodeP n = step(*tree_, node_, name, links);
        if (!n) return nullptr;
        return std::make_unique<HostDir>(tree_, std::move(n), path_ + (path_.ends_with('/') ? "" : "/") + name);
    }

    std::unique_ptr<ByteFile> open_read(const std::string& name) override {
        // O_NONBLOCK: a FIFO swapped in after the check must not hang the door.
        return open_at(name, O_RDONLY | O_NONBLOCK);
    }

    std::unique_ptr<ByteFile> open_listed(const std::string& name) override {
        // The entry the directory showed as a regular file, the directory
        // unchanged since: no look before the open. Whatever was swapped in
        // anyway is refused by what the open finds.
        int fd = host.openat(node_->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) return errno == ELOOP ? open_read(name) : nullptr;
        return checked(fd);
    }

    bool still(const std::string& name, const std::string& identity) override {
        // The kernel's own walk of any links: the same inode, unchanged, is
        // the file that was checked and opened before. A file changed within
        // the clock's granularity of now may change again under the same
        // times, so only a settled one is taken for unchanged.
        struct stat st;
        struct timespec now;
        return !identity.empty() && host.fstatat(node_->fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
               file_identity(st) == identity && host.clock_gettime(CLOCK_REALTIME, &now) == 0 &&
               now.tv_sec - st.st_ctim.tv_sec >= kSettledSeconds;
    }

    std::unique_ptr<ByteFile> open_write(const std::string& name, bool create) override {
        if (!create) return open_at(name, O_WRONLY | O_TRUNC | O_NONBLOCK);
        // O_EXCL: a name we do not show (a FIFO, a dangling link) is never written through.
        // A file made here and now is a regular file, and blocks as it should.
        int fd = host.openat(node_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             0666);
        if (fd < 0) return nullptr;
        return std::make_unique<FdFile>(fd);
    }

    std::unique_ptr<ReplacementFile> replacement(const std::string& target, const std::string& part) override {
        auto f = std::make_unique<HostReplacement>(node_, target, part);
        if (!f->create()) return nullptr;
        return f;
    }

    // The entry goes, not what a link points at.
    bool remove(const std::string& name) override { return host.unlinkat(node_->fd, name.c_str(), 0) == 0; }

    bool remove_own(const std::string& name) override {
        struct stat st;
        if (host.fstatat(node_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            return false;
        return host.unlinkat(node_->fd, name.c_str(), 0) == 0;
    }

    bool link_beside(const std::string& existing, const std::string& target, const std::string& part) override {
        // Never a link's own name: only a regular file of this directory.
        struct stat st;
        if (host.fstatat(node_->fd, existing.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return false;
        for (int i = 0; i < kPartTries; ++i) {
            std::string n = part_name(part, i);
            if (host.linkat(node_->fd, existing.c_str(), node_->fd, n.c_str(), 0) != 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            const bool ok = host.renameat(node_->fd, n.c_str(), node_->fd, target.c_str()) == 0;
            // A target that is this file already takes no rename: the hidden name goes.
            struct stat left;
            if (!ok || (host.fstatat(node_->fd, n.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
                        left.st_dev == st.st_dev && left.st_ino == st.st_ino))
                host.unlinkat(node_->fd, n.c_str(), 0);
            return ok;
        }
        return false;
    }

    // On the directory's own descriptor: the hold is on the directory this
    // object reaches, whatever takes its path later.
    Locked lock() override { return host.flock(node_->fd, LOCK_EX | LOCK_NB) == 0 ? Locked::held : Locked::busy; }

    std::string id() const override {
        if (id_.empty()) id_ = id_of(node_->fd);
        return id_;
    }
    std::string host_path() const override { return path_; }

    // The directory's change time. One that lies within the clock's
    // granularity of now may be shared by a change still to come, so only an
    // older one is trusted.
    std::string version() override {
        struct stat st;
        if (host.fstat(node_->fd, &st) != 0) return "";
        if (id_.empty()) id_ = id_of(st);  // one look for both
        struct timespec now;
        if (host.clock_gettime(CLOCK_REALTIME, &now) != 0) return "";
        if (now.tv_sec - st.st_mtim.tv_sec < kSettledSeconds) return "";
        return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }

private:
    std::shared_ptr<const HostTree> tree_;
    NodeP node_;
    std::string path_;
    mutable std::string id_;

    static void entry_of(const struct stat& st, VolumeEntry& e) {
        e.dir = S_ISDIR(st.st_mode);
        e.read_only = !(st.st_mode & S_IWUSR);  // for root too: the owner's bit decides
        e.size = e.dir ? 0 : uint64_t(st.st_size);
        struct tm t;
        time_t m = st.st_mtime;
        e.date = localtime_r(&m, &t) ? dos_datetime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec) : 0;
    }

    // Every entry but "." and "..", from the start, on the directory's own
    // descriptor.
    bool each_dirent(const std::function<void(const struct dirent64&)>& f) {
        if (node_->listed && host.lseek(node_->fd, 0, SEEK_SET) != 0) return false;
        node_->listed = true;
        std::vector<char> buf(kDirentBuf);
        for (;;) {
            ssize_t n = host.getdents64(node_->fd, buf.data(), buf.size());
            if (n <= 0) return n == 0;
            for (ssize_t at = 0; at < n;) {
                auto* de = reinterpret_cast<const struct dirent64*>(buf.data() + at);
                at += de->d_reclen;
                std::string_view name = de->d_name;
                if (name != "." && name != "..") f(*de);
            }
        }
    }

    std::unique_ptr<ByteFile> open_at(const std::string& name, int flags) {
        NodeP at;
        std::string final;
        struct stat st;
        int links = 0;
        if (!resolve(*tree_, node_, name, at, final, st, links) || !S_ISREG(st.st_mode)) return nullptr;
        flags |= O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
        int fd = host.openat(at->fd, final.c_str(), flags, 0);
        if (fd < 0) return nullptr;
        return checked(fd);
    }

    // What was opened is what was checked: a FIFO swapped in is refused.
    static std::unique_ptr<ByteFile> checked(int fd) {
        struct stat st;
        if (host.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            host.close(fd);
            return nullptr;
        }
        // O_NONBLOCK stays: a regular file's reads and writes never wait on it.
        const uint64_t size = uint64_t(st.st_size);
        return std::make_unique<FdFile>(fd, size, has_holes(size, uint64_t(st.st_blocks)), file_identity(st));
    }
};

class DirVolume : public Volume {
public:
    explicit DirVolume(std::string root) : root_path_(std::move(root)) {}
    std::unique_ptr<VolumeDir> root() override {
        int fd = host.open(root_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        auto tree = std::make_shared<HostTree>();
        tree->root_path = root_path_;
        tree->root = std::make_shared<Node>(fd, nullptr);
        NodeP r = tree->root;
        return std::make_unique<HostDir>(std::move(tree), std::move(r), root_path_);
    }
    bool read_only() const override { return false; }
    bool unchanging() const override { return false; }

private:
    std::string root_path_;
};

}  // namespace

std::string open_refusal(const std::string& path) {
    int fd = host.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    host.close(fd);
    return "";
}

std::unique_ptr<Volume> host_volume() { return std::make_unique<DirVolume>("/"); }

std::unique_ptr<Volume> dir_volume(const std::string& path, const struct stat& st, int&) {
    if (!S_ISDIR(st.st_mode)) return nullptr;
    return std::make_unique<DirVolume>(path);
}

}  // namespace dos
