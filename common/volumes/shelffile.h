// The shelf file: one disc a line, its directory name and the path of an
// image, a CD-ROM device or a host directory. Read in pieces, so that no line
// however long is held whole; what cannot be used is skipped with its reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shelf {

// 24 bytes a disc, its path left in the file: a mapper on a shelf of
// 100,000 discs holds them in 2.4 MB.
struct Disc {
    char dos[12] = {};  // valid 8.3, upper case, NUL-padded
    // In Parser::paths, as written, or in the shelf file when the parser
    // keeps no paths: a relative one is taken from the shelf file's
    // directory.
    uint32_t path_at = 0, path_len = 0;
    uint32_t line = 0;
    std::string_view name() const { return {dos, strnlen(dos, sizeof dos)}; }
};

struct Skipped {
    size_t line = 0;
    std::string why;
};

// Longer lines are skipped: no host path is that long.
constexpr size_t kMaxLine = 8192;
// Lines that begin past this much of the file are skipped, so that offsets
// and line numbers fit in 32 bits.
constexpr uint64_t kMaxFile = UINT32_MAX;

// A path whose last component ends in ".shelf", in any case.
bool names_shelf(std::string_view path);

class Parser {
public:
    // Without the paths, which the file holds (Disc::path_at).
    bool keep_paths = true;
    // When set, each disc goes here, in line order, instead of into
    // `discs`; false from it ends the reading (see stopped()).
    std::function<bool(const Disc&)> each;
    bool stopped() const { return stopped_; }

    // Room for this many lines and bytes of file, made once.
    void expect(size_t lines, size_t bytes);
    void feed(std::string_view bytes);
    // The last line, when it has no line end; then the discs by name.
    void finish();

    std::vector<Disc> discs;  // in line order until finish, then in byte order of their names
    std::vector<Skipped> skipped;  // in line order
    std::string paths;             // the discs' paths, end to end
    std::string_view path(const Disc& d) const { return std::string_view(paths).substr(d.path_at, d.path_len); }

private:
    void take_line(std::string_view l, bool cut);
    std::string line_;
    bool cut_ = false, stopped_ = false;
    size_t number_ = 0;
    uint64_t fed_ = 0, line_at_ = 0;  // bytes fed, and where the line being read began
};

}  // namespace shelf
