// An open file, whatever holds it: a host file, a file of a disc image.
// Below the volumes, so that the image reader hands out its files too.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dos {

// An open file on some volume. read returns 0 at the end, -1 on an error.
class ByteFile {
public:
    virtual ~ByteFile() = default;
    virtual ssize_t read(void* buf, size_t n) = 0;
    virtual ssize_t write(const void* buf, size_t n) = 0;
    virtual bool close() = 0;  // true when everything written is out
    // The bytes a file held when it was opened, when known (0: not known),
    // so that a small file takes a small buffer.
    virtual uint64_t size_hint() const { return 0; }
    // The bytes the medium it lies on holds (an image's or a device's
    // size), which bound what one visit may copy off it; none for a host file.
    virtual std::optional<uint64_t> medium_bytes() const { return std::nullopt; }

    // For a copy the kernel makes (copy.cpp, the only reader of these): the
    // descriptor and offset where the next bytes lie, and how many follow
    // there in one piece (0 at the end; UINT64_MAX when only the end of the
    // data tells). False when the file cannot say, and the copy reads instead.
    virtual bool next_span(int& /*fd*/, uint64_t& /*offset*/, uint64_t& /*len*/) { return false; }
    // The copier moved n bytes of that span itself.
    virtual void skip(uint64_t /*n*/) {}
    // Where the kernel may write this file (-1: it may not).
    virtual int sink_fd() const { return -1; }
};

}  // namespace dos
