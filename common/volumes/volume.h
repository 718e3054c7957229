// The seam to the host: what a kind of drive provides beneath the DOS names.
// A volume lists a directory's entries by their host names, and opens,
// creates beside, removes and locks by those names. Every DOS rule (names,
// hiding, order, lookup, refusals) lives above, in the drive. A new kind of
// volume is one file and one line in the list of kinds (volume_kinds.cpp).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii.h"
#include "host/bytefile.h"
#include "host/dosdate.h"
#include "host/hold.h"

namespace dos {

// A file made beside the one it will replace, unseen by any name until
// commit puts it in that one's place. Nothing that was at a name before it
// is ever opened or written through.
class ReplacementFile : public ByteFile {
public:
    // Closes the file and renames it over its target. False: the target is
    // as it was and nothing of the new file is left.
    virtual bool commit() = 0;
};

// A directory or a regular file; nothing else is ever reported.
struct VolumeEntry {
    bool dir = false;
    bool read_only = false;
    uint64_t size = 0;   // a file's bytes
    bool assoc = false;  // an associated record (a resource fork) of a disc
    uint32_t date = 0;   // DOS date and time: date << 16 | time; 0 when not known
};

// Of several entries of one name, the one that name reaches: the first that
// is not an associated record, else the first. `best` is the one chosen so
// far (nullptr: none yet).
template <class Entry>
bool takes_over(const Entry& cand, const Entry* best) {
    return !best || (best->assoc && !cand.assoc);
}

// One directory of a volume, held open.
class VolumeDir {
public:
    virtual ~VolumeDir() = default;
    // Every directory and regular file in it, in any order; false when it
    // cannot be read. Without `sizes`, a file's size and read_only may be
    // left out (a lookup needs only the names, and a stat a file is dear).
    virtual bool list(const std::function<void(std::string_view host_name, const VolumeEntry&)>& each,
                      bool sizes) = 0;
    // The names list would report, and more: where a name needs a look of
    // its own to tell (a link, a device), it comes unlooked at with `sure`
    // false, for a caller that looks only at the names it wants.
    virtual bool list_names(const std::function<void(std::string_view host_name, bool sure)>& each) {
        return list([&](std::string_view h, const VolumeEntry&) { each(h, true); }, false);
    }
    // How many entries list will report and the bytes of their names, when
    // the volume knows without reading (0: it does not).
    virtual size_t count_hint(size_t& /*name_bytes*/) const { return 0; }
    // Whether list gives every record as the medium holds it, one name
    // perhaps more than once (a directory too big for the volume to hold
    // and put in order): the one takes_over picks is the entry.
    virtual bool repeats_names() const { return false; }
    // The entry of exactly this host name, when it is one that list reports.
    virtual bool find(const std::string& host_name, VolumeEntry& e) = 0;
    // Of the names list reports that equal `name` without regard to case,
    // the first in byte order; false when there is none.
    virtual bool find_folded(const std::string& name, std::string& host_name) {
        host_name.clear();
        bool ok = list([&](std::string_view h, const VolumeEntry&) {
            if (iequal(h, name) && (host_name.empty() || h < host_name)) host_name = h;
        }, false);
        return ok && !host_name.empty();
    }
    virtual std::unique_ptr<VolumeDir> dir(const std::string& host_name) = 0;
    virtual std::unique_ptr<ByteFile> open_read(const std::string& host_name) = 0;
    // A name that list showed as a regular file, the directory's version
    // unchanged since: the volume may open it without a look first.
    virtual std::unique_ptr<ByteFile> open_listed(const std::string& host_name) { return open_read(host_name); }
    // Whether the name still leads to the file of this identity
    // (ByteFile::identity), the same bytes unchanged, in one look; false
    // when the volume cannot tell.
    virtual bool still(const std::string& /*host_name*/, const std::string& /*identity*/) { return false; }
    // Which directory this is, to tell whether a remembered listing is of it.
    virtual std::string id() const = 0;
    // A token that changes whenever an entry comes, goes or is renamed here,
    // so that names read once may be used again while it holds; empty when
    // the volume cannot tell (then every lookup reads the directory).
    virtual std::string version() { return ""; }
    // Where it lies on the host, for the sysop's record only.
    virtual std::string host_path() const = 0;

    // Writable volumes only. open_write empties an existing file or creates
    // a new one (never through a name that list does not report).
    virtual std::unique_ptr<ByteFile> open_write(const std::string&, bool /*create*/) { return nullptr; }
    // A file to take `target`'s place; `part` is the hidden name it may pass
    // through on its way there.
    virtual std::unique_ptr<ReplacementFile> replacement(const std::string& /*target*/, const std::string& /*part*/) {
        return nullptr;
    }
    virtual bool remove(const std::string&) { return false; }
    // Removes the entry only when it is a regular file (not a link) that
    // this process's user owns.
    virtual bool remove_own(const std::string&) { return false; }
    // Puts another name of the regular file `existing` in `target`'s place,
    // through the hidden name `part`, as create_beside and commit would.
    virtual bool link_beside(const std::string& /*existing*/, const std::string& /*target*/,
                             const std::string& /*part*/) {
        return false;
    }
    // An exclusive hold on this directory, kept while this object lives.
    virtual Locked lock() { return Locked::missing; }
};

class Volume {
public:
    virtual ~Volume() = default;
    virtual std::unique_ptr<VolumeDir> root() = 0;  // nullptr when the medium cannot be read
    virtual bool read_only() const = 0;
    // A medium that never changes under a run: the directories of the last
    // path walked may be kept open and walked again.
    virtual bool unchanging() const = 0;
    // A shelf of discs: its root holds one directory per disc.
    virtual bool shelf() const { return false; }
    // Which of its discs a path lies on, for a volume of several (a shelf):
    // the disc's directory name; empty for a volume of one.
    virtual std::string disc_of(const std::vector<std::string>& /*path*/) const { return ""; }
    // Lets go of the medium (a disc's tray stays unlocked while a caller
    // thinks) and keeps what was read of it.
    virtual void release() {}
    // Takes the medium up again through `entry`, what the drive table names:
    // false when it is not the medium that was read, and the volume must go.
    virtual bool resume(const std::string& /*entry*/) { return false; }
};

// Why the host will not open what a path leads to for reading, as it says
// it ("Permission denied"); empty when it will. Never blocks on a FIFO.
std::string open_refusal(const std::string& path);
// What is said of a medium that opens and still shows no root.
inline constexpr const char* kNoVolume = "it holds no readable ISO 9660 volume or directory";

// The kinds of volume. Each takes what a drive entry leads to (its path
// without links, and its stat) and answers nullptr when it is not its kind.
// `fd` is -1, or that file opened for reading: a kind that reads through it
// takes it and sets it to -1.
using VolumeMaker = std::unique_ptr<Volume> (*)(const std::string& path, const struct stat& st, int& fd);
std::unique_ptr<Volume> dir_volume(const std::string& path, const struct stat& st, int& fd);
std::unique_ptr<Volume> image_volume(const std::string& path, const struct stat& st, int& fd);
// The host's own tree from /, where a path without a drive leads.
std::unique_ptr<Volume> host_volume();
// A regular file whose name ends in ".shelf", in any case.
std::unique_ptr<Volume> shelf_volume(const std::string& path, const struct stat& st, int& fd);
// The volume of the first kind that reads what a path leads to, from the
// one list of kinds (volume_kinds.cpp); a disc of a shelf is never a shelf
// itself (`shelves` false). nullptr when no kind does. An `fd` no kind
// took is still the caller's.
std::unique_ptr<Volume> volume_of(const std::string& path, const struct stat& st, bool shelves, int& fd);
inline std::unique_ptr<Volume> volume_of(const std::string& path, const struct stat& st, bool shelves = true) {
    int fd = -1;
    return volume_of(path, st, shelves, fd);
}

// Where a shelf tells the lines of its file it skipped and the discs it
// cannot read, each once; nowhere until a program asks.
void on_shelf_warning(std::function<void(const std::string&)> tell);

}  // namespace dos
