// Every host call whose failure matters, behind one table, so that a test can
// make any of them fail (a write that returns ENOSPC on its third call, a
// rename refused, a clock that cannot be read). Nothing outside host/ calls
// the host but through it.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>

struct open_how;

namespace dos {

struct HostCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    // -1 with ENOSYS where the host has no openat2.
    int (*openat2)(int dir, const char* path, struct open_how* how, size_t size);
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*pread)(int, void*, size_t, off_t);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*pwrite)(int, const void*, size_t, off_t);
    ssize_t (*send)(int, const void*, size_t, int flags);
    int (*close)(int);
    int (*fstat)(int, struct stat*);
    int (*fstatat)(int dir, const char* name, struct stat*, int flags);
    int (*stat)(const char* path, struct stat*);
    int (*lstat)(const char* path, struct stat*);
    char* (*realpath)(const char* path, char* resolved);
    char* (*getcwd)(char* buf, size_t n);
    int (*access)(const char* path, int mode);
    ssize_t (*readlinkat)(int dir, const char* name, char* buf, size_t n);
    ssize_t (*getdents64)(int dir, void* buf, size_t n);
    off_t (*lseek)(int, off_t, int whence);
    int (*ftruncate)(int, off_t);
    int (*fcntl)(int, int cmd, long arg);
    int (*ioctl)(int, unsigned long request, void* arg);
    int (*dup2)(int from, int to);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*unlinkat)(int dir, const char* name, int flags);
    int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
    int (*flock)(int, int);
    ssize_t (*copy_file_range)(int, off_t*, int, off_t*, size_t, unsigned);
    int (*poll)(struct pollfd*, nfds_t, int timeout_ms);
    int (*clock_gettime)(clockid_t, struct timespec*);
    int (*getpeername)(int, struct sockaddr*, socklen_t*);
};
extern HostCalls host;
void reset_host_calls();

// Whether the host names each descriptor's file at fd_name(fd),
// /proc/self/fd/N: asked once, unless a name read there showed it first
// (fd_names_shown).
bool fd_names();
void fd_names_shown();
std::string fd_name(int fd);

}  // namespace dos
