// The scratch file: an unnamed file, written in order and read anywhere.
#include "host/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/hostcalls.h"

namespace dos {

std::unique_ptr<Scratch> Scratch::open() {
    // /tmp first; a program in a chroot without one works where it stands.
    for (const char* dir : {"/tmp", "."}) {
        int fd = host.open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return std::unique_ptr<Scratch>(new Scratch(fd));
    }
    return nullptr;
}

Scratch::~Scratch() { host.close(fd_); }

bool Scratch::append(const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    for (size_t done = 0; done < n;) {
        ssize_t r = host.pwrite(fd_, p + done, n - done, off_t(size_ + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    size_ += n;
    return true;
}

bool Scratch::read_at(void* buf, size_t n, uint64_t at) const {
    if (at > size_ || n > size_ - at) return false;
    char* p = static_cast<char*>(buf);
    for (size_t got = 0; got < n;) {
        ssize_t r = host.pread(fd_, p + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

}  // namespace dos
