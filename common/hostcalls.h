// The few host calls whose failures matter, behind one table so that tests
// can make them fail (a write that returns ENOSPC on its third call, say).
#pragma once
#include <sys/types.h>

namespace dos {

struct HostCalls {
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*write)(int, const void*, size_t);
    int (*close)(int);
    ssize_t (*copy_file_range)(int, off_t*, int, off_t*, size_t, unsigned);
};
extern HostCalls host;
void reset_host_calls();

}  // namespace dos
