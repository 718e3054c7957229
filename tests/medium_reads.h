// Counts the image reader's reads of the medium while it lives: what a
// request costs, in calls and bytes, whatever the clock says.
#pragma once
#include <unistd.h>

#include <cstdint>

#include "host/hostcalls.h"

struct Reads {
    static inline uint64_t calls = 0, bytes = 0;
    static ssize_t counted(int fd, void* buf, size_t n, off_t off) {
        ++calls;
        ssize_t r = ::pread(fd, buf, n, off);
        if (r > 0) bytes += uint64_t(r);
        return r;
    }
    Reads() {
        calls = bytes = 0;
        dos::host.pread = counted;
    }
    ~Reads() { dos::host.pread = ::pread; }
};
