// Lines sorted in bounded memory: up to a budget they are held and sorted;
// past it each full buffer goes, sorted, as a run to an unnamed scratch
// file, and the runs are merged at the end. Nothing is left on disk, even
// by a run that is killed.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/scratch.h"

namespace catalogue {

class Sorter {
public:
    explicit Sorter(size_t budget);
    Sorter(const Sorter&) = delete;
    Sorter& operator=(const Sorter&) = delete;

    // A line ending in LF. False when a run could not be written.
    bool add(std::string_view line);
    // Every line in byte order, until `f` answers false. False when a run
    // could not be read back or written.
    bool each(const std::function<bool(std::string_view)>& f);
    size_t runs() const { return made_; }

    // Where a held line lies in the buffer.
    struct Held {
        uint32_t at, len;
    };

private:
    // Where a run lies in the scratch file.
    struct Run {
        uint64_t at, len;
    };
    size_t budget_;
    std::string buf_;
    std::vector<Held> at_;
    std::unique_ptr<dos::Scratch> disk_;
    std::vector<Run> runs_;
    size_t made_ = 0;

    std::string_view line(Held h) const { return std::string_view(buf_).substr(h.at, h.len); }
    void sort_held();
    bool spill();
    // Appends to the scratch file in blocks, as one run.
    class RunWriter;
    bool merge(const std::vector<Run>& from, const std::function<bool(std::string_view)>& f);
};

}  // namespace catalogue
