// "D:\GAMES\..\FOO.ZIP" -> drive D + {"FOO.ZIP"}: a path is cleaned once, never above the root.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dos {

using Components = std::vector<std::string>;

// A drive letter's two cases (dosdevices/ may hold either).
inline char upper_letter(char c) { return static_cast<char>(c & ~0x20); }
inline char lower_letter(char c) { return static_cast<char>(c | 0x20); }

// A path that leads to no drive: a relative one when the current directory
// cannot be read.
constexpr char kNoDrive = '?';

struct DosPath {
    char drive = 0;        // 'A'..'Z', 0 for a host path (components then start at "/"), or kNoDrive
    Components parts;      // no empty, "." or ".." component is left
};

// Both separators, repeated separators as one, "." dropped, ".." held at the
// root. A path without a drive letter is a host path, taken from the current
// directory unless it begins with a separator.
DosPath parse_path(std::string_view path);

// Splits a pattern such as D:\GAMES\*.* into its directory and last component.
void split_last(std::string_view path, std::string& dir, std::string& last);

}  // namespace dos
