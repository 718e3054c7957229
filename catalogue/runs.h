// Lines sorted in bounded memory: up to a budget they are held and sorted;
// past it each full buffer goes, sorted, to a run file in the download
// directory (a hidden name), and the runs are merged at the end.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

class Sorter {
public:
    // `dir` ends in a backslash.
    Sorter(std::string dir, size_t budget);
    ~Sorter();
    Sorter(const Sorter&) = delete;
    Sorter& operator=(const Sorter&) = delete;

    // A line ending in LF. False when a run could not be written.
    bool add(std::string_view line);
    // Every line in byte order, until `f` answers false. False when a run
    // could not be read back or written.
    bool each(const std::function<bool(std::string_view)>& f);
    size_t runs() const { return made_; }

private:
    std::string dir_;
    size_t budget_;
    std::string buf_;
    struct Held {
        uint32_t at, len;
    };
    std::vector<Held> at_;
    std::vector<std::string> runs_;
    size_t made_ = 0;

    std::string_view line(Held h) const { return std::string_view(buf_).substr(h.at, h.len); }
    void sort_held();
    bool spill();
    std::string run_name();
    bool merge(const std::vector<std::string>& from, const std::function<bool(std::string_view)>& f);
};

}  // namespace catalogue
