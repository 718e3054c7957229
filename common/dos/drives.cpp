// The drive table: dosdevices/ in the current directory maps letters to
// what a volume reads (a host directory, a disc image, a shelf of discs).
// Each drive is opened once per run; an image, a device or a shelf until
// close_discs().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "host/hostcalls.h"

namespace dos {

namespace {

// What a drive entry leads to, without links, and its stat: the kernel
// follows the links once and names where they end. Where it cannot tell
// (no /proc), the C library walks them. A file an image reads is opened
// for reading here (`fd`), once for the name and the volume; anything else
// is never opened (a FIFO, a terminal), only named.
bool entry_target(const std::string& entry, std::string& real, struct stat& st, int& fd) {
    fd = -1;
    if (host.stat(entry.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
        fd = host.open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    // One the host will not open for reading is still named, as its volume
    // refuses it.
    const int named = fd >= 0 ? fd : host.open(entry.c_str(), O_PATH | O_CLOEXEC, 0);
    if (named < 0) return false;
    std::string target(4096, '\0');
    const std::string self = fd_name(named);
    ssize_t n = host.readlinkat(AT_FDCWD, self.c_str(), target.data(), target.size());
    if (named != fd) host.close(named);
    if (n > 0 && size_t(n) < target.size() && target[0] == '/') {
        fd_names_shown();
        target.resize(size_t(n));
        real = std::move(target);
        return true;
    }
    char* r = host.realpath(entry.c_str(), nullptr);
    if (r) {
        real = r;
        std::free(r);
        if (host.stat(real.c_str(), &st) == 0) return true;
    }
    if (fd >= 0) host.close(fd);
    fd = -1;
    return false;
}

std::map<char, std::unique_ptr<Drive>> opened;
// Letters on read-only media (images, devices, shelves), by the drive entry
// that named them.
std::map<char, std::string> discs;
std::set<char> released;  // of those, the ones let go since they were last used

}  // namespace

void close_discs() {
    for (auto& [c, entry] : discs)
        if (Drive* d = opened[c].get()) {
            d->release();
            released.insert(c);
        }
}

std::string drive_trouble(char letter) {
    const std::string drive = std::string(1, upper_letter(letter)) + ":";
    for (char c : {lower_letter(letter), upper_letter(letter)}) {
        const std::string entry = std::string("dosdevices/") + c + ":";
        struct stat st;
        if (host.lstat(entry.c_str(), &st) != 0) continue;
        std::string shown = entry;
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            ssize_t n = host.readlinkat(AT_FDCWD, entry.c_str(), target.data(), target.size());
            target.resize(n > 0 ? size_t(n) : 0);
            shown += " -> " + target;
        }
        std::string why;
        if (char* real = host.realpath(entry.c_str(), nullptr)) {
            std::string r = real;
            std::free(real);
            if (host.stat(r.c_str(), &st) != 0)
                why = std::strerror(errno);
            else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
                why = "neither an image, a CD-ROM device nor a directory";
            else if ((why = open_refusal(r)).empty())
                why = kNoVolume;
        } else {
            why = std::strerror(errno);
        }
        return drive + " is " + shown + ": " + why;
    }
    return drive + " has no entry in dosdevices/";
}

Drive* drive_for(char letter) {
    if (letter == kNoDrive) return nullptr;
    auto it = opened.find(letter);
    if (it != opened.end() && released.erase(letter)) {
        // What was read of a disc stays while the entry leads to the same
        // medium; a sysop may have swapped it, and then it is read afresh.
        if (it->second->resume(discs[letter])) return it->second.get();
        opened.erase(it);
        discs.erase(letter);
        it = opened.end();
    }
    if (it != opened.end()) return it->second.get();

    std::unique_ptr<Volume> v;
    if (letter == 0) {
        v = host_volume();
    } else {
        for (char c : {lower_letter(letter), upper_letter(letter)}) {
            std::string entry = std::string("dosdevices/") + c + ":";
            std::string r;
            struct stat st;
            int fd;
            if (!entry_target(entry, r, st, fd)) continue;
            v = volume_of(r, st, true, fd);
            if (fd >= 0) host.close(fd);
            if (v && v->read_only()) discs[letter] = entry;
            break;
        }
    }
    Drive* d = (opened[letter] = v ? std::make_unique<Drive>(std::move(v)) : nullptr).get();
    // Host paths are mostly the door directory's own files.
    if (d && letter == 0) d->keep(parse_path(".").parts);
    return d;
}

}  // namespace dos
