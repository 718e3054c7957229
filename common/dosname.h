// DOS names: the 8.3 test, upper-casing and the ~N aliases that let a DOS
// program reach host names that are not 8.3.
#pragma once
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// Bytes a to z become A to Z; every other byte stays.
void upcase(std::string& s);
std::string upcased(std::string_view s);
bool iequal(std::string_view a, std::string_view b);

// A character that may stand in a DOS name.
bool valid_name_char(unsigned char c);

// 1 to 8 valid characters, optionally a dot and 1 to 3 more; case is not looked at.
bool is_83(std::string_view name);

// Host names beginning with a dot (other than . and ..) are not shown to DOS.
bool is_hidden(std::string_view host);

// A DOS name in place: at most 12 characters, the rest NULs.
using ShortName = std::array<char, 12>;
inline std::string_view name_of(const ShortName& n) { return {n.data(), strnlen(n.data(), n.size())}; }

// The DOS names of one directory's host names, index for index. Names that
// are 8.3 keep their upper-cased form (the first in byte order wins a clash);
// the others get BASIS~N.EXT, numbered in host byte order so every run agrees.
// Beside the names it holds about 30 bytes an entry, so that a directory of
// tens of thousands of files is named in a few MiB.
void dos_names(const std::vector<std::string_view>& host, ShortName* out);
std::vector<std::string> dos_names(const std::vector<std::string>& host);

}  // namespace dos
