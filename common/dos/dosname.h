// DOS names: the 8.3 test, upper-casing and the ~N aliases that let a DOS
// program reach host names that are not 8.3.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii.h"

namespace dos {

// Host names beginning with a dot (other than . and ..) are not shown to DOS.
bool is_hidden(std::string_view host);

// One directory's names as dos_names takes them: host names in, and for
// each a slot of 12 bytes that receives its DOS name, NUL-padded.
class NameTable {
public:
    virtual ~NameTable() = default;
    virtual size_t size() const = 0;
    virtual std::string_view host(size_t i) const = 0;
    virtual char* dos(size_t i) = 0;
};
constexpr size_t kDosNameMax = 12;

// The DOS names of one directory's host names, index for index. Names that
// are 8.3 keep their upper-cased form (the first in byte order wins a clash);
// the others get BASIS~N.EXT, numbered in host byte order so every run agrees.
// Beside the table it holds about 30 bytes an entry, so that a directory of
// tens of thousands of files is named in a few MiB.
void dos_names(NameTable& t);
// The same rule as a lookup asks it: only an alias holds "~", so a name
// without one is some host name's own upper-cased form (of several, the
// first in byte order's), and only a whole directory's names say which
// entry holds an alias.
inline bool may_be_alias(std::string_view dos_name) { return dos_name.find('~') != std::string_view::npos; }
std::vector<std::string> dos_names(const std::vector<std::string>& host);

// What a host name that keeps no 8.3 name of its own is numbered under:
// its basis (up to 6 valid characters from before the last dot, "_" when
// none) and its extension (up to 3 from after it).
void alias_key(std::string_view host, std::string& basis, std::string& ext);
// BASIS~N.EXT, the basis cut so that the name stays within 8 characters.
std::string alias_of(std::string_view basis, std::string_view ext, unsigned n);

}  // namespace dos
