// The attribute byte of a DOS directory entry, as a search reports it.
#pragma once
#include <cstdint>

namespace dos {

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrDir = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
// A search with every attribute bit: labels, hidden and system entries and
// directories as well as files.
constexpr int kAttrAll = 0x3f;

// Only an attribute byte of exactly 0x10 is a subdirectory; 0x11 is a file.
inline bool is_subdir(uint8_t attr) { return attr == kAttrDir; }

}  // namespace dos
