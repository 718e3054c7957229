// The seam to the host: every kind of drive lists, opens and removes by
// already-clean DOS components. Nothing above this file sees a host path.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dospath.h"

namespace dos {

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrDir = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Only an attribute byte of exactly 0x10 is a subdirectory; 0x11 is a file.
inline bool is_subdir(uint8_t attr) { return attr == kAttrDir; }

struct DirEntry {
    std::string name;  // DOS name, upper case
    uint8_t attr = 0;
    uint64_t size = 0;
};

// One directory as DOS sees it: "." and ".." first outside the root, then
// every shown entry by DOS name. A search and the drive that remembers it
// share one copy; an entry costs 24 bytes and its host name.
struct Listing {
    struct Item {
        char dos[12] = {};  // NUL-padded
        uint32_t raw = 0;   // where its host name starts in raw_names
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
    std::string raw_names;  // each followed by a NUL
    std::string_view raw(const Item& i) const { return raw_names.c_str() + i.raw; }
};

// An open file on some drive. read returns 0 at the end, -1 on an error.
class ByteFile {
public:
    virtual ~ByteFile() = default;
    virtual ssize_t read(void* buf, size_t n) = 0;
    virtual ssize_t write(const void* buf, size_t n) = 0;
    virtual bool close() = 0;          // true when everything written is out
    virtual int fd() const { return -1; }  // a host descriptor, when there is one

    // For a copy the kernel makes: the host descriptor and offset where the
    // next bytes lie, and how many follow there in one piece (0 at the end;
    // UINT64_MAX when only the end of the data tells). False when the file
    // cannot say, and the copy reads instead.
    virtual bool next_span(int& /*fd*/, uint64_t& /*offset*/, uint64_t& /*len*/) { return false; }
    // The copier moved n bytes of that span itself.
    virtual void skip(uint64_t /*n*/) {}
};

class Drive {
public:
    virtual ~Drive() = default;
    // nullptr when the directory cannot be searched.
    virtual std::shared_ptr<const Listing> list(const Components& dir) = 0;
    virtual std::unique_ptr<ByteFile> open_read(const Components& file) = 0;
    virtual std::unique_ptr<ByteFile> open_write(const Components& file) = 0;  // read-only media: nullptr
    virtual bool remove(const Components& file) = 0;                            // read-only media: false
    // Within one directory; a regular, writable file of the new name is replaced.
    virtual bool rename(const Components&, const Components&) { return false; }
    // An exclusive lock on a directory, held by the descriptor returned (-1:
    // no such directory, -2: another process holds it).
    virtual int lock(const Components&) { return -1; }
    // Whether the root holds one directory per disc, each mapped as a drive.
    virtual bool shelf() const { return false; }
};

// A drive backed by a host directory (the root "/" for host paths).
std::unique_ptr<Drive> make_dir_drive(const std::string& host_root);
// A drive backed by an ISO 9660 image file or CD-ROM block device.
std::unique_ptr<Drive> make_image_drive(const std::string& image);

// The drive for a letter from dosdevices/, or the host's root for 0; nullptr
// when the letter is not mapped. Drives are opened once per run.
Drive* drive_for(char letter);

// ---- copying one open file into another, below the seam ----
enum class CopyEnd { done, read_failed, write_failed, stopped };
// `block` is told the bytes of each block as it lands and answers whether to
// go on. The kernel copies where it can (at an image file's own offsets).
CopyEnd copy(ByteFile& in, ByteFile& out, const std::function<bool(uint64_t)>& block);

}  // namespace dos
