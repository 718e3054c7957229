/*
 * Points the table of host calls at the real system functions and remembers whether /proc/self/fd
 * can be used. The table is filled during static initialisation, and a later reset_host_calls
 * undoes replaced entries. The /proc/self/fd check goes through the table too, so a replaced
 * access decides its answer.
 */
#include "host/hostcalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

HostCalls host;

void reset_host_calls() {
    // Variadic calls such as open and fcntl do not fit the table's fixed signatures, so lambdas
    // pass their arguments on.
    host.open = [](const char* p, int fl, mode_t m) { return ::open(p, fl, m); };
    host.openat = [](int d, const char* p, int fl, mode_t m) { return ::openat(d, p, fl, m); };
    host.openat2 = [](int d, const char* p, struct open_how* how, size_t size) -> int {
#ifdef SYS_openat2
        // A kernel without the call fails with ENOSYS here too, as the branch below does.
        return int(::syscall(SYS_openat2, d, p, how, size));
#else
        (void)d, (void)p, (void)how, (void)size;
        errno = ENOSYS;
        return -1;
#endif
    };
    host.read = ::read;
    host.pread = ::pread;
    host.write = ::write;
    host.pwrite = ::pwrite;
    host.send = ::send;
    host.close = ::close;
    host.fstat = ::fstat;
    host.fstatat = ::fstatat;
    host.stat = ::stat;
    host.lstat = ::lstat;
    host.realpath = ::realpath;
    host.getcwd = ::getcwd;
    host.access = ::access;
    host.readlinkat = ::readlinkat;
    host.getdents64 = ::getdents64;
    host.lseek = ::lseek;
    host.ftruncate = ::ftruncate;
    host.fcntl = [](int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); };
    host.ioctl = [](int fd, unsigned long req, void* arg) { return ::ioctl(fd, req, arg); };
    host.dup2 = ::dup2;
    host.renameat = ::renameat;
    host.unlinkat = ::unlinkat;
    host.linkat = ::linkat;
    host.flock = ::flock;
    host.copy_file_range = [](int in, off_t* ino, int out, off_t* outo, size_t n, unsigned fl) -> ssize_t {
        return ::copy_file_range(in, ino, out, outo, n, fl);
    };
    host.poll = ::poll;
    host.clock_gettime = ::clock_gettime;
    host.getpeername = ::getpeername;
}
// Until this has run, the entries are null, even for other static initialisers.
static const bool host_ready = (reset_host_calls(), true);

namespace {
// -1 until asked, then 0 or 1; reset_host_calls leaves it alone.
int fd_names_known = -1;
}

bool fd_names() {
    if (fd_names_known < 0) fd_names_known = host.access("/proc/self/fd", X_OK) == 0;
    return fd_names_known;
}

void fd_names_shown() { fd_names_known = 1; }

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace dos
