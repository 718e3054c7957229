// A file with no name for work that does not fit in memory: written in
// order, read back anywhere, gone when closed or when the program ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dos {

class Scratch {
public:
    // nullptr when no file system here takes one.
    static std::unique_ptr<Scratch> open();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool append(const void* buf, size_t n);
    // All `n` bytes at `at`, which lie within what was appended.
    bool read_at(void* buf, size_t n, uint64_t at) const;
    uint64_t size() const { return size_; }

private:
    explicit Scratch(int fd) : fd_(fd) {}
    int fd_;
    uint64_t size_ = 0;
};

}  // namespace dos
