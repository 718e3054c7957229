// Copying one stream into another: the kernel moves the bytes where it can,
// from wherever the source file says they lie; reads and writes do the rest
// and tell a failing source from a failing destination.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/hostcalls.h"
#include "dos/stream.h"

namespace dos {

namespace {

constexpr uint64_t kKernelBlock = 1 << 20;  // bytes per copy_file_range call
constexpr size_t kBufBlock = 256 * 1024;    // bytes per read when the kernel cannot copy

}  // namespace

CopyEnd copy(Stream& ins, Stream& outs, const std::function<bool(uint64_t)>& block) {
    // What the streams hold goes first, so the files' own places are where the rest lies.
    if (!outs.flush()) return CopyEnd::write_failed;
    if (ins.pos_ < ins.len_) {
        size_t n = ins.len_ - ins.pos_;
        if (!outs.file_ || outs.file_->write(ins.buf_.data() + ins.pos_, n) < 0) return CopyEnd::write_failed;
        ins.pos_ = ins.len_;
        if (!block(n)) return CopyEnd::stopped;
    }
    if (!ins.file_ || !outs.file_) return CopyEnd::read_failed;
    ByteFile& in = *ins.file_;
    ByteFile& out = *outs.file_;
    bool kernel = out.sink_fd() >= 0;
    off_t out_start = kernel ? lseek(out.sink_fd(), 0, SEEK_CUR) : -1;
    if (out_start < 0) kernel = false;
    uint64_t out_at = uint64_t(out_start);
    static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    std::vector<char> buf;
    for (;;) {
        ssize_t n = -1;
        int from = -1;
        uint64_t at = 0, len = 0;
        if (kernel && !in.next_span(from, at, len)) kernel = false;
        if (kernel && len == 0) return CopyEnd::done;
        // Bytes that lie across pages other than the destination's (a file
        // that starts in the second half of a page of an image of 2048-byte
        // sectors) the kernel copies slower than a read and a write do.
        if (kernel && (at - out_at) % page == 0) {
            off_t off = off_t(at);
            n = host.copy_file_range(from, &off, out.sink_fd(), nullptr, size_t(std::min(len, kKernelBlock)), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 && len == UINT64_MAX) return CopyEnd::done;
            if (n <= 0) {
                // The kernel cannot (a block device), or it failed, and only
                // a read and a write can tell which side did; or the data
                // ended before its span did. Reads go on from here.
                kernel = false;
                continue;
            }
            in.skip(uint64_t(n));
        } else {
            if (buf.empty()) {
                uint64_t size = in.size_hint();
                buf.resize(size ? size_t(std::clamp<uint64_t>(size + 1, 4096, kBufBlock)) : kBufBlock);
            }
            // Within the span, so the next one's place in its page is looked at again.
            n = in.read(buf.data(), kernel ? size_t(std::min<uint64_t>(len, buf.size())) : buf.size());
            if (n < 0) return CopyEnd::read_failed;
            if (n == 0) return CopyEnd::done;
            if (out.write(buf.data(), size_t(n)) < 0) return CopyEnd::write_failed;
        }
        out_at += uint64_t(n);
        if (!block(uint64_t(n))) return CopyEnd::stopped;
    }
}

}  // namespace dos
