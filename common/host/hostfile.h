// A regular file open on the host, as a copy sees it from beneath the DOS
// layer: where its data and its holes lie, the kernel's copy of a span from
// one file into another, and holes left in a file being written. The
// volumes hand these to one another; the layers above never see a descriptor.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace dos {

struct HostFile {
    int fd = -1;
    uint64_t at = 0;     // where the next byte goes or comes from
    uint64_t end = 0;    // written: the bytes the file holds; past them only holes were left
    bool sparse = false; // read: the file may hold holes, so they are looked for
    bool holed = false;  // written: a hole was left, so the file's size is set at the end
};

// A file whose blocks hold fewer bytes than its size has holes in it.
bool has_holes(uint64_t size, uint64_t blocks);

// From `pos`, before `end`, the bytes of one piece of `fd`: data, or a hole
// (`hole` set). False when the host cannot tell (every byte is then data).
bool host_run(int fd, uint64_t pos, uint64_t end, uint64_t& len, bool& hole);

// Whether the kernel copies a span from `from_at` into `to` at the speed of
// a read and a write or better: the two places lie alike within a page.
bool pages_alike(uint64_t from_at, const HostFile& to);

// The kernel copies up to n bytes of `from` at `at` (its own place when
// `at` is null) to the end of `to`. Bytes moved, 0 at the end of the data,
// -1 with errno as the host set it.
ssize_t kernel_copy(int from, uint64_t* at, HostFile& to, size_t n);

// The next n bytes of `to` left as a hole; false when the host refused.
bool leave_hole(HostFile& to, uint64_t n);
// A file that ends in a hole gets its size; false when the host refused.
bool close_holes(HostFile& to);

}  // namespace dos
