// File descriptions as discs carry them: FILES.BBS and DESCRIPT.ION lines,
// and the text of a FILE_ID.DIZ, cleaned so that nothing a disc holds can
// paint a caller's screen.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace desc {

constexpr size_t kMaxLines = 10;  // a description's lines
constexpr size_t kMaxWidth = 45;  // and its characters a line

// Up to kMaxLines lines of at most kMaxWidth bytes: no control bytes, no
// escape sequences, no blanks at a line's end, no empty first or last line.
using Text = std::vector<std::string>;

// One line of raw text, cleaned and cut: an escape sequence goes whole, a
// tab is a blank, every other control byte goes; bytes 0x80 and above stay
// (code page 437).
std::string clean_line(std::string_view raw);

// Adds a raw line to `t` unless it is full; leading empty lines are not kept.
void add_line(Text& t, std::string_view raw);
// Drops empty lines at the end.
void finish(Text& t);

// Raw text of several lines (LF or CR LF, byte 26 ends it), as a
// FILE_ID.DIZ holds it.
Text from_text(std::string_view text);

// A line of FILES.BBS: a file's first line (its name at the line's start,
// the description after blanks), or a line that goes on with the previous
// file's description (it begins with blanks or "|").
struct BbsLine {
    enum Kind { none, first, more } kind = none;
    std::string_view name, text;
};
BbsLine files_bbs_line(std::string_view line);

// A line of DESCRIPT.ION: a name (in double quotes when it holds blanks),
// blanks, the description. False when the line names nothing.
bool descript_ion_line(std::string_view line, std::string_view& name, std::string_view& text);

// What descriptions sort by: the first line, upper-cased, without blanks.
void append_sort_key(const Text& t, std::string& to);

}  // namespace desc
