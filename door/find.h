// The find answers of shelfpull --find: a pattern lists the map's names
// that match it; a name with its directory fetches it from that directory.
#pragma once
#include <string>
#include <string_view>

#include "formats/discmap.h"

namespace door {

// `*` any run of characters, `?` one, over the whole name. Compiled once
// for an answer; each match then costs a few steps per byte of the name
// whatever the pattern holds, so no pattern can make a pass over a big
// map slow.
class Pattern {
public:
    explicit Pattern(std::string_view p);
    bool matches(std::string_view name) const;

private:
    std::string p_;     // runs of stars made one
    size_t fixed_ = 0;  // characters other than stars: a shorter name cannot match
    // What a match must begin and end with (no wildcard in them): most names
    // of a big map are told apart by these alone.
    std::string head_, tail_;
};

// Whether an answer is a pattern (it holds * or ?), or a name with its
// directory (it holds a backslash); neither can be a DOS file name.
bool is_pattern(std::string_view answer);
bool has_directory(std::string_view answer);

// Lists the map's names that match, at most 20, then how many more;
// the sysop's record names the pattern and the count.
void list_matches(const std::string& pattern);

// The name of a directory answer, looked up in the group of the map whose
// header ends with its directory: found sets map::hpath, and `name` to the
// plain name.
map::Lookup find_in_directory(const std::string& answer, std::string& name);

}  // namespace door
