/*
 * Opens a settings file without following a final link or waiting, checks its type, then reads to
 * the limit or the end.
 */
#include "host/textfile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "host/hostcalls.h"

namespace dos {

bool read_settings(const std::string& path, size_t max, std::string& text, std::string& why) {
    int fd = host.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return false;
    }
    // Asked of the open descriptor, so the file checked is the file read.
    struct stat st;
    if (host.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        host.close(fd);
        why = "it is not a regular file";
        return false;
    }
    text.assign(max, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t r = host.read(fd, text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Taken before the close, which may change errno.
            why = std::strerror(errno);
            host.close(fd);
            return false;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    host.close(fd);
    // With max 512, a file of 600 bytes gives its first 512 and still succeeds.
    text.resize(got);
    return true;
}

}  // namespace dos
