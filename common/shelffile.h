// The shelf file: one disc a line, its directory name and the path of an
// image, a CD-ROM device or a host directory. Read in pieces, so that no line
// however long is held whole; what cannot be used is skipped with its reason.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shelf {

struct Disc {
    std::string name;  // valid 8.3, upper case
    std::string path;  // as written: relative ones are taken from the shelf file's directory
    size_t line = 0;
};

struct Skipped {
    size_t line = 0;
    std::string why;
};

// Longer lines are skipped: no host path is that long.
constexpr size_t kMaxLine = 8192;

// A path whose last component ends in ".shelf", in any case.
bool names_shelf(std::string_view path);

class Parser {
public:
    void feed(std::string_view bytes);
    // The last line, when it has no line end; then the discs by name.
    void finish();

    std::vector<Disc> discs;  // in line order until finish, then in byte order of their names
    std::vector<Skipped> skipped;

private:
    void take_line();
    std::string line_;
    bool cut_ = false;
    size_t number_ = 0;
    std::unordered_map<std::string, size_t> seen_;  // a name and the line that took it
};

}  // namespace shelf
