// What a kind of drive provides beneath the DOS names: a directory's raw
// entries, and an entry opened, removed or renamed by its raw name. Every
// DOS rule (names, hiding, order, lookup, refusals) lives above, in dosdir.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "drive.h"

namespace dos {

// A directory or a regular file; nothing else is ever reported.
struct RawEntry {
    bool dir = false;
    bool read_only = false;
    uint64_t size = 0;  // a file's bytes
};

// One directory of a volume, held open.
class VolumeDir {
public:
    virtual ~VolumeDir() = default;
    // Every directory and regular file in it, in any order; false when it
    // cannot be read. Without `sizes`, a file's size and read_only may be
    // left out (a lookup needs only the names, and a stat a file is dear).
    virtual bool list(const std::function<void(std::string_view raw, const RawEntry&)>& each, bool sizes) = 0;
    // How many entries list will report and the bytes of their names, when
    // the volume knows without reading (0: it does not).
    virtual size_t count_hint(size_t& /*name_bytes*/) const { return 0; }
    // The entry of exactly this raw name, when it is one that list reports.
    virtual bool find(const std::string& raw, RawEntry& e) = 0;
    virtual std::unique_ptr<VolumeDir> dir(const std::string& raw) = 0;
    virtual std::unique_ptr<ByteFile> open_read(const std::string& raw) = 0;
    // Which directory this is, to tell whether a remembered listing is of it.
    virtual std::string id() const = 0;

    // Writable volumes only. open_write empties an existing file or creates
    // a new one (never through a name that list does not report).
    virtual std::unique_ptr<ByteFile> open_write(const std::string&, bool /*create*/) { return nullptr; }
    virtual bool remove(const std::string&) { return false; }
    virtual bool rename(const std::string&, const std::string&) { return false; }
    virtual int lock() { return -1; }
};

class Volume {
public:
    virtual ~Volume() = default;
    virtual std::unique_ptr<VolumeDir> root() = 0;  // nullptr when the medium cannot be read
    virtual bool read_only() const = 0;
    // A medium that never changes under a run: the directories of the last
    // path walked may be kept open and walked again.
    virtual bool fixed() const = 0;
    // A shelf of discs: its root holds one directory per disc.
    virtual bool shelf() const { return false; }
};

std::unique_ptr<Volume> make_dir_volume(const std::string& host_root);
std::unique_ptr<Volume> make_image_volume(const std::string& image);
// `file` is the shelf file, without links.
std::unique_ptr<Volume> make_shelf_volume(const std::string& file);

// The DOS drive over a volume.
std::unique_ptr<Drive> make_drive(std::unique_ptr<Volume> v);

}  // namespace dos
