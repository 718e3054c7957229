// An ISO 9660 image or CD-ROM drive read lazily, as a DOS CD-ROM driver
// reads a disc: the primary volume descriptor, then only the directories
// asked for. Every read is bounded and checked against the image's size; a
// bad record is skipped and its siblings stay.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/bytefile.h"

namespace iso9660 {

// Bytes of file data, as offsets into the image.
struct Section {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Where a directory's records lie.
struct DirRef {
    uint32_t extent = 0;  // first logical block
    uint32_t size = 0;    // bytes of records
};

struct Entry {
    DirRef where;         // a directory's records; a file of one section: its extent and size
    uint32_t first = 0;   // a file of several sections: Listing::sections[first, first + count)
    uint32_t count = 0;   // 1 for a file of one section, which takes no room in sections
    uint32_t name_at = 0; // the name in Listing::names: primary-volume name
    uint8_t name_len = 0; // without its ";1" version or a trailing dot
    bool dir : 1 = false;
    bool assoc : 1 = false;    // an associated record (a resource fork): gives way to the file of its name
    bool damaged : 1 = false;  // sections overlap one another or leave the image: opening fails
    uint16_t date = 0;         // the recording day, as DOS packs a date
};
static_assert(sizeof(Entry) == 24, "a directory's entries are held 24 bytes each");

// One directory's entries in record order, "." and ".." left out. The names
// lie end to end in one string and a size is worked out from the sections:
// 24 bytes an entry and its name, where a string and a size of its own cost
// 64 and, past 15 bytes of name, an allocation more.
struct Listing {
    std::vector<Entry> entries;
    std::vector<Section> sections;
    std::string names;
    std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.name_at, e.name_len); }
    // A file's bytes over all its sections; 0 for a directory.
    uint64_t size(const Entry& e) const {
        if (e.dir) return 0;
        if (e.count == 1) return e.where.size;
        uint64_t n = 0;
        for (uint32_t i = 0; i < e.count && e.first + i < sections.size(); ++i) n += sections[e.first + i].size;
        return n;
    }
};

class Image {
public:
    virtual ~Image() = default;
    // A regular file or a block device; nullptr when it cannot be opened or
    // holds no primary volume descriptor. `fd`, when given, is path opened
    // for reading already, and the image owns it from now on.
    static std::unique_ptr<Image> open(const std::string& path, int fd = -1);

    virtual DirRef root() const = 0;
    virtual uint64_t size() const = 0;
    // Lets go of the medium and keeps what was read of it; no file of it
    // may be open.
    virtual void release() = 0;
    // Takes the medium up again at `path`: false when what is there is not
    // the image that was read (swapped, changed, a device), which must then
    // be read afresh.
    virtual bool resume(const std::string& path) = 0;
    // A directory's entries, read from the medium once while a listing of
    // it is held, and kept for the 8 directories last asked for after their
    // holders let go (1 MiB of them at most, the newest whatever its size);
    // one asked for again after that is read again.
    // nullptr when its records cannot be read.
    virtual std::shared_ptr<const Listing> list(DirRef dir) = 0;
    // The entries from sector `from` of a directory on, in record order,
    // each in a listing that holds it alone; `f` answers whether to go on.
    // With `to_gap`, a sector that holds no record ends the walk. Runs of
    // the image that hold no data (a sparse file) are passed over unread.
    // False when the records cannot be read.
    virtual bool each(DirRef dir, uint64_t from, bool to_gap,
                      const std::function<bool(const Listing&, const Entry&)>& f) = 0;
    // The sector from which a walk meets every record whose name's base
    // (the part before its dot) is `base`, when the records lie in order of
    // their bases: a binary search over the first record of each sector,
    // one sector read at a time. False when what it reads is out of order
    // or no record, and only a walk of the whole directory can tell.
    virtual bool seek(DirRef dir, std::string_view base, uint64_t& from) = 0;
    // The data of a file of that listing; nullptr for a damaged file or a
    // directory. Its next_span gives the image's descriptor and offsets, so
    // a copy moves the bytes with copy_file_range.
    virtual std::unique_ptr<dos::ByteFile> open(const Listing& in, const Entry& file) = 0;
};

// "README.TXT" -> "README": what a directory's records are ordered by first.
std::string_view name_base(std::string_view name);

}  // namespace iso9660
