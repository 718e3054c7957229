// A DOS drive over a volume: which entries are shown and under which names,
// the order of a listing, how a component finds its entry, and what a
// read-only medium or file refuses. Paths come in as clean components.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/attrib.h"
#include "dos/dosname.h"
#include "dos/dospath.h"
#include "volumes/volume.h"

namespace dos {

struct DirEntry {
    std::string name;  // DOS name, upper case
    uint8_t attr = 0;
    uint64_t size = 0;
};

// One directory as DOS sees it: "." and ".." first outside the root, then
// every shown entry by DOS name. A search and the drive that remembers it
// share one copy; an entry costs 24 bytes and its host name.
struct DosListing {
    struct Item {
        char dos[kDosNameMax] = {};  // NUL-padded
        uint32_t host_at = 0;        // where its host name starts in host_names
        uint32_t size_lo = 0;
        uint16_t size_hi = 0;  // 48 bits of size: 256 TiB
        uint8_t attr = 0;
        std::string_view name() const { return {dos, strnlen(dos, sizeof dos)}; }
        uint64_t size() const { return uint64_t(size_hi) << 32 | size_lo; }
        void set_size(uint64_t n) {
            size_lo = uint32_t(n);
            size_hi = uint16_t(n >> 32);
        }
    };
    std::vector<Item> items;
    std::string host_names;  // each followed by a NUL
    std::string_view host_name(const Item& i) const { return host_names.c_str() + i.host_at; }
    // Each file's DOS date and time by where its host name starts, for a
    // listing read with them; few need them, so the items do not hold them.
    std::vector<std::pair<uint32_t, uint32_t>> dates;
    // Whether the directory held regular files under hidden names.
    bool hidden_files = false;
    uint32_t date(const Item& i) const;
    // The entry of exactly this DOS name that is not a subdirectory.
    const Item* file(std::string_view dos_name) const;
};
static_assert(sizeof(DosListing::Item) == 24, "a listing holds 24 bytes an entry");

// A host name DOS programs may see in a listing.
bool dos_visible(std::string_view host_name);
// A directory's attribute, or a file's (read-only when the volume says so).
uint8_t attr_of(const VolumeEntry& e);
// One directory as DOS lists it, each entry read once (dos_listing.cpp).
// A listing within `budget` bytes (24 an entry and its host name) goes to
// `whole` when one is asked for; any other, whatever its size, goes entry by
// entry to `f`, in the same order, with its host name, until `f` answers
// false, the work that does not fit in memory done on a scratch file. With
// no `f`, a directory too big to hold is only left unread. False when the
// directory cannot be read.
bool list_dos(VolumeDir& d, bool root, size_t budget, std::shared_ptr<const DosListing>* whole,
              const std::function<bool(const DosListing::Item&, std::string_view host)>& f, bool dates = false);
// The listing whole; nullptr when the directory cannot be read or is
// too big to hold (`too_big`).
std::shared_ptr<const DosListing> read_listing(VolumeDir& d, bool root, size_t budget = SIZE_MAX,
                                               bool* too_big = nullptr, bool dates = false);

class Drive {
public:
    explicit Drive(std::unique_ptr<Volume> v);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    // nullptr when the directory cannot be searched, or is too big to hold
    // (each lists any directory).
    std::shared_ptr<const DosListing> list(const Components& dir);
    std::unique_ptr<ByteFile> open_read(const Components& file);
    // Whether the path still leads to the file of this identity, unchanged
    // (VolumeDir::still).
    bool still(const Components& file, const std::string& identity);
    // Read-only media: nullptr.
    std::unique_ptr<ByteFile> open_write(const Components& file);
    // A file to take file's place when committed: nothing is there, or a
    // regular file that is not read-only. `part` is the hidden name it may
    // pass through. nullptr on a refusal.
    std::unique_ptr<ReplacementFile> replacement(const Components& file, const std::string& part);
    // With `from`, a listing of the file's directory, the name means the
    // entry it named there: as on DOS, deleting one entry does not move
    // another's alias onto it.
    bool remove(const Components& file, const DosListing* from = nullptr);
    // Hidden names only, picked by `ours`, of regular files this process's
    // user owns; how many went.
    int remove_own_hidden(const Components& dir, const std::function<bool(std::string_view)>& ours);
    // Another name for a regular file, within one directory, in the place
    // of a regular, writable file or of nothing.
    bool link(const Components& existing, const Components& to, const std::string& part);
    // An exclusive hold on a directory. While it is held, every path through it
    // goes to the directory that was locked, whatever takes its place.
    Locked lock(const Components& dir);
    void unlock(const Components& dir);
    // Paths through `dir` go to the directory it is now, as paths from the
    // current directory do, without a lock.
    void keep(const Components& dir);
    // Where a path lies on the host, as far as it leads, for the record.
    std::string host_path(const Components& path);
    // Whether the root holds one directory per disc, each mapped as a drive.
    bool shelf() const { return vol_->shelf(); }
    // Every entry of a directory in the order of a listing, whatever its
    // size; one too big to hold comes one entry at a time. False when it
    // cannot be searched. Each entry comes with its host name and,
    // `with_dates`, its DOS date and time (else 0, and always 0 in a
    // directory too big to hold).
    using EachEntry = std::function<void(const DosListing::Item&, std::string_view host, uint32_t date)>;
    bool each(const Components& dir, const EachEntry& f, bool with_dates = false);
    // Which directory a path names, the same string for the same directory
    // however it is reached; empty when there is none.
    std::string dir_id(const Components& dir);
    // Which disc of a shelf a path lies on; empty on a drive of one medium.
    std::string disc_of(const Components& path) const { return vol_->disc_of(path); }
    // The medium let go and taken up again (Volume::release, resume).
    void release() { vol_->release(); }
    bool resume(const std::string& entry) { return vol_->resume(entry); }

private:
    struct Pinned;
    std::unique_ptr<Volume> vol_;
    // On an unchanging medium, the directories of the last path walked, root
    // first, each with the component that led to it.
    std::vector<std::pair<std::string, std::shared_ptr<VolumeDir>>> walked_;
    std::vector<std::unique_ptr<Pinned>> pinned_;
    // What was read of directories, while they stay as they were (dir_memory.h).
    std::unique_ptr<class DirMemory> memory_;
    // The last listing returned, to know what a name from it meant.
    std::string listed_id_;
    std::shared_ptr<const DosListing> listed_;

    size_t budget() const;
    std::string version_of(VolumeDir& d);
    using ListedEntry = std::function<bool(const DosListing::Item&, std::string_view host)>;
    std::shared_ptr<const DosListing> alias_table(VolumeDir& d, const ListedEntry& f, bool& read);

    void forget(VolumeDir& d);
    std::shared_ptr<VolumeDir> parent(const Components& file);
    std::shared_ptr<VolumeDir> writable_parent(const Components& file);
    static bool writable(const VolumeEntry& e);
    std::shared_ptr<VolumeDir> walk(const Components& parts, size_t n);
    Pinned* pinned_for(const VolumeDir& d);
    std::shared_ptr<VolumeDir> step(VolumeDir& d, const std::string& comp);
    bool writable_name(VolumeDir& d, const std::string& comp, std::string& host_name);
    // Without `e` the name is not looked at again once found: the caller's
    // open checks what it is.
    bool lookup(VolumeDir& d, const std::string& comp, std::string& host_name, VolumeEntry* e);
    bool by_alias(VolumeDir& d, const std::string& comp, std::string& host_name);
    bool by_folded_name(VolumeDir& d, const std::string& comp, bool may_keep, std::string& host_name);
    enum class Known { unknown, absent, found };
    // What the names kept of d, at its version now, say a component is:
    // `listed` when list showed it as a directory or regular file.
    Known known(VolumeDir& d, const std::string& comp, std::string& host_name, bool& listed);
};

// The drive for a letter from dosdevices/, or the host's root for 0; nullptr
// when the letter is not mapped. Drives are opened once per run; images and
// devices until close_discs().
Drive* drive_for(char letter);

}  // namespace dos
