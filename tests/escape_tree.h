// What the escape and failure tests watch: every byte and time stamp of a
// tree, opens of files that must never be read, a caller who answers late,
// and root without its power to read what the mode bits forbid.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace esc {

// Host path -> kind, mode, size, mtime, and the bytes or link target. Links
// are not followed; the names in `skip` (relative to root) are left out.
using Tree = std::map<std::string, std::string>;

inline void snap(const std::string& root, const std::string& rel, const std::set<std::string>& skip, Tree& t) {
    if (skip.count(rel)) return;
    std::string p = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf);
        d += " -> " + std::string(buf, n > 0 ? size_t(n) : 0);
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 0444)) {
        d += " " + th::read_file(p);
    }
    t[rel.empty() ? "." : rel] = d;
    if (S_ISDIR(st.st_mode) && (st.st_mode & 0500) == 0500) {
        std::vector<std::string> names = th::list_dir(p);
        for (const std::string& n : names) snap(root, rel.empty() ? n : rel + "/" + n, skip, t);
    }
}

inline Tree snapshot(const std::string& root, const std::set<std::string>& skip = {}) {
    Tree t;
    snap(root, "", skip, t);
    return t;
}

// The paths whose entries differ between two snapshots (gone, new or changed).
inline std::vector<std::string> changed(const Tree& before, const Tree& after) {
    std::vector<std::string> out;
    for (const auto& [path, d] : before) {
        auto it = after.find(path);
        if (it == after.end() || it->second != d) out.push_back(path);
    }
    for (const auto& [path, d] : after)
        if (!before.count(path)) out.push_back(path);
    return out;
}

// Opens and reads of the files directly in one directory, seen by inotify.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB) < 0)
            throw std::runtime_error("inotify " + dir);
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The names touched since the watch began ("." for the directory itself).
    std::vector<std::string> touched() {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                names.push_back(e->len ? e->name : ".");
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

// For RunOptions::in_child: root keeps every power except reading and
// searching past the mode bits, so a file of mode 000 is really unreadable.
inline void drop_dac() {
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 || prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0) _exit(125);
}

// A caller who types the next line only when the test says so: standard
// input comes from a FIFO that the test writes while the program runs
// (from RunOptions::on_out). The run's own input must then be empty.
class LateInput {
public:
    explicit LateInput(const std::string& dir) : fifo_(dir + "/.caller") {
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        w_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);  // a writer, so the child's open never blocks
        if (w_ < 0) throw std::runtime_error("open fifo");
    }
    ~LateInput() {
        if (w_ >= 0) close(w_);
        unlink(fifo_.c_str());
    }
    LateInput(const LateInput&) = delete;
    LateInput& operator=(const LateInput&) = delete;

    std::function<void()> in_child() const {
        std::string f = fifo_;
        return [f] {
            int r = open(f.c_str(), O_RDONLY);
            if (r < 0 || dup2(r, 0) < 0) _exit(124);
            close(r);
        };
    }
    void send(const std::string& s) {
        if (write(w_, s.data(), s.size()) != ssize_t(s.size())) throw std::runtime_error("fifo write");
    }
    void hang_up() {
        close(w_);
        w_ = -1;
    }

private:
    std::string fifo_;
    int w_ = -1;
};

// How often `what` stands in `s`.
inline size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + what.size())) ++n;
    return n;
}

}  // namespace esc
