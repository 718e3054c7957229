/*
 * Finds a host file's data and holes by seeking, and appends copied spans or holes to a HostFile,
 * whose `at` and `end` show whether its size must still be set.
 */
#include "host/hostfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/hostcalls.h"

namespace dos {

bool has_holes(uint64_t size, uint64_t blocks) { return blocks * 512 < size; }

// Both seeks move the descriptor's own offset, so a read that follows needs an explicit position.
bool host_run(int fd, uint64_t pos, uint64_t end, uint64_t& len, bool& hole) {
    if (pos >= end) return false;
    off_t data = host.lseek(fd, off_t(pos), SEEK_DATA);
    if (data < 0 && errno != ENXIO) return false;
    // ENXIO: nothing but a hole from here to the end of the file.
    uint64_t d = data < 0 ? end : uint64_t(data);
    // With pos 0, data at 8192 and end 4096, the hole is cut to 4096 bytes.
    if (d > pos) {
        hole = true;
        len = (d < end ? d : end) - pos;
        return true;
    }
    off_t gap = host.lseek(fd, off_t(pos), SEEK_HOLE);
    if (gap < 0) return false;
    hole = false;
    len = (uint64_t(gap) < end ? uint64_t(gap) : end) - pos;
    return len > 0;
}

bool pages_alike(uint64_t from_at, const HostFile& to) {
    static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    return (from_at - to.at) % page == 0;
}

ssize_t kernel_copy(int from, uint64_t* at, HostFile& to, size_t n) {
    for (;;) {
        off_t off = at ? off_t(*at) : 0;
        // No offset is passed for `to`, so its descriptor must already stand at `to.at`.
        ssize_t r = host.copy_file_range(from, at ? &off : nullptr, to.fd, nullptr, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) {
            if (at) *at += uint64_t(r);
            to.at += uint64_t(r);
            if (to.at > to.end) to.end = to.at;
        }
        return r;
    }
}

bool leave_hole(HostFile& to, uint64_t n) {
    // Seeking past the end does not grow the file, so `end` stays behind `at`.
    if (host.lseek(to.fd, off_t(n), SEEK_CUR) < 0) return false;
    to.at += n;
    to.holed = true;
    return true;
}

bool close_holes(HostFile& to) {
    if (!to.holed || to.at <= to.end) return true;
    if (host.ftruncate(to.fd, off_t(to.at)) != 0) return false;
    to.end = to.at;
    return true;
}

}  // namespace dos
