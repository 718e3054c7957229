// An open file beneath the DOS layer, whatever holds it (a host file, a
// file of a disc image), and what a copy asks of one.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dos {

struct HostFile;

// A piece of a file from where it stands, as a copy meets it.
struct Span {
    uint64_t len = 0;     // 0: the end; UINT64_MAX: as far as the data goes
    bool hole = false;    // zeros the file holds no blocks for
    bool direct = false;  // the kernel may move it into the destination asked about
};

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
    // Bytes from `offset` of the file's data, without moving the position
    // read goes on from: an archive's reader jumps to its directory. -1
    // when the file cannot (or on an error), 0 at the end.
    virtual ssize_t read_at(void* /*buf*/, size_t /*n*/, uint64_t /*offset*/) { return -1; }
    // Which bytes these are: two files of one identity hold the same bytes
    // (names of one host file, records of one extent of one image). Empty
    // when the volume cannot tell.
    virtual std::string identity() const { return ""; }
    // The bytes the medium it lies on holds (an image's or a device's
    // size), which bound what one visit may copy off it; none for a host file.
    virtual std::optional<uint64_t> medium_bytes() const { return std::nullopt; }

    // What a copy asks of a file (copy.cpp), so that bytes the host holds
    // move without passing through the program and holes stay holes.
    // The next piece from here, with `to` as its destination; false when
    // the file cannot tell, and the copy reads instead.
    virtual bool span(ByteFile& /*to*/, Span& /*s*/) { return false; }
    // Up to n bytes of a direct span moved into `to`: the bytes moved, 0 at
    // the end of the data, -1 when the kernel did not (reads and writes then
    // tell which side failed).
    virtual ssize_t move(ByteFile& /*to*/, uint64_t /*n*/) { return -1; }
    // The copy passed n bytes of a hole.
    virtual bool pass(uint64_t /*n*/) { return false; }
    // A file being written: whether it can leave holes, and n zero bytes
    // left as one (false: the host refused).
    virtual bool takes_holes() const { return false; }
    virtual bool leave_hole(uint64_t /*n*/) { return false; }
    // Beneath the seam only: the host file under it, for a kernel copy
    // between two volumes' files.
    virtual HostFile* host_file() { return nullptr; }
};

}  // namespace dos
