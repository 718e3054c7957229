// DESCRIPT.TXT, the catalogue of the disc's files: its head, its entries,
// and the one-line form an entry takes while the entries are sorted.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/descriptions.h"

namespace catalogue {

inline const std::string kZipName = "DESCRIPT.ZIP";  // in the download directory
inline const std::string kTextName = "DESCRIPT.TXT";  // its one member
constexpr size_t kWidth = 79;                          // columns of a line

struct Entry {
    std::string dir;   // as the map's header has it: D:\DISC042\UTILS\ .
    std::string name;  // DOS name
    uint64_t size = 0;
    uint32_t date = 0;  // DOS date << 16 | time; 0: not known
    desc::Text text;    // empty: no description
};

// The entry as one line (LF included) whose bytes sort as the catalogue
// does: described entries by their first line without case or blanks, then
// directory, then name; the others after them by name, then directory.
std::string sort_line(const Entry& e);
void sort_line(const Entry& e, std::string& into);  // the same, into a buffer used again
// False when the line is not one sort_line made.
bool from_sort_line(std::string_view line, Entry& e);
// Whether a line from sort_line is of a described entry.
inline bool described_line(std::string_view line) { return !line.empty() && line[0] == '0'; }

// The head: the drive, the counts. CR LF line ends.
std::string head(char drive, uint64_t files, uint64_t described);
// The line before the files that have no description.
std::string undescribed_head();
// The lines of one entry: name, size, date and directory, then the
// description indented beneath, then a blank line when it has one.
std::string entry_text(const Entry& e);
void entry_text(const Entry& e, std::string& into);

}  // namespace catalogue
