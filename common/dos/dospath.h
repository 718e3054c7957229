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

struct DosPath {
    char drive = 0;        // 'A'..'Z', or 0 for a host path (components then start at "/")
    Components parts;      // no empty, "." or ".." component is left
};

// Both separators, repeated separators as one, "." dropped, ".." held at the
// root. A path without a drive letter is a host path, taken from the current
// directory unless it begins with a separator.
DosPath parse_path(std::string_view path);

// Splits a pattern such as D:\GAMES\*.* into its directory and last component.
void split_last(std::string_view path, std::string& dir, std::string& last);

}  // namespace dos
