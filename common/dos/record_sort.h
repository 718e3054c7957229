// Records sorted in bounded memory: byte strings compared as wholes, kept
// until they pass a budget, then written out in sorted runs to a scratch
// file and merged when read back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/scratch.h"

namespace dos {

class RecordSort {
public:
    // At most `budget` bytes of records are kept in memory; a merge reads each run
    // through a buffer of its own out of the same budget.
    explicit RecordSort(size_t budget) : budget_(budget) {}
    // False when a run could not be written out.
    bool push(std::string_view rec);
    // Every record pushed, in byte order, until `f` answers false; false
    // when a run could not be read back. Once only.
    bool drain(const std::function<bool(std::string_view)>& f);
    // Bytes written out so far.
    uint64_t spilled() const { return scratch_ ? scratch_->size() : 0; }

private:
    struct Run {
        uint64_t at, bytes;
    };
    size_t budget_;
    std::string mem_;              // each record after its 2-byte length
    std::vector<uint32_t> starts_;  // where each starts in mem_
    std::unique_ptr<Scratch> scratch_;
    std::vector<Run> runs_;
    // Whether every record so far came after the one before: then nothing
    // needs sorting or merging.
    bool in_order_ = true, pushed_ = false;
    std::string last_;

    void sort_mem();
    bool write_run();
};

}  // namespace dos
