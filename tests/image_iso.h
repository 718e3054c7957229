// Disc images for the tests: made by the real tools from a tree on disk, and
// damaged where a test needs a directory record that lies.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness.h"

namespace th {

// `tool` is the command and its options, e.g. "xorriso -as mkisofs -R -J".
inline bool make_image(const std::string& tool, const std::string& src, const std::string& out) {
    std::string cmd = tool + " -o '" + out + "' '" + src + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Drive D of a site becomes `target` (relative to dosdevices/).
inline void point_d(Site& s, const std::string& target) {
    std::string d = s.dir / "dosdevices/d:";
    ::unlink(d.c_str());
    symlink_to(target, d);
}

namespace iso {

constexpr size_t kBlock = 2048;

inline uint32_t le32(const std::string& img, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(img[at + size_t(i)]);
    return v;
}

inline uint32_t be32(const std::string& img, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(img[at + size_t(i)]);
    return v;
}

// A 32-bit field recorded both little and big endian.
inline void put_both(std::string& img, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        img[at + size_t(i)] = char(v >> (8 * i));
        img[at + 7 - size_t(i)] = char(v >> (8 * i));
    }
}

// Offset of the directory record whose recorded name is `name` ("BIG.ZIP;1",
// "SUB"), or npos. Path table entries and other stray copies of the bytes
// fail the both-endian checks.
inline size_t record(const std::string& img, const std::string& name) {
    for (size_t i = img.find(name); i != std::string::npos; i = img.find(name, i + 1)) {
        if (i < 33) continue;
        size_t r = i - 33;
        size_t len = uint8_t(img[r]);
        if (uint8_t(img[i - 1]) == name.size() && len >= 33 + name.size() && r % kBlock + len <= kBlock &&
            le32(img, r + 2) == be32(img, r + 6) && le32(img, r + 10) == be32(img, r + 14))
            return r;
    }
    return std::string::npos;
}

// Fields of a directory record at `r`.
constexpr size_t kExtent = 2, kSize = 10, kFlags = 25;
constexpr uint8_t kNotFinal = 0x80;  // more sections of the same file follow

// The root directory's extent, from the primary volume descriptor.
inline uint32_t root_extent(const std::string& img) { return le32(img, 16 * kBlock + 156 + kExtent); }

}  // namespace iso

}  // namespace th
