// Copying one stream into another: the kernel moves the bytes where it can,
// from wherever the source file says they lie; a hole of the source stays a
// hole of the copy; reads and writes do the rest and tell a failing source
// from a failing destination.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "dos/stream.h"
#include "host/bytefile.h"

namespace dos {

namespace {

constexpr uint64_t kKernelBlock = 1 << 20;  // bytes per kernel copy
constexpr uint64_t kHoleBlock = 64 << 20;   // bytes of a hole passed in one step
constexpr size_t kBufBlock = 256 * 1024;    // bytes per read when the kernel cannot copy

}  // namespace

CopyEnd copy(Stream& ins, Stream& outs, const std::function<bool(uint64_t)>& block) {
    // What the streams hold goes first, so the files' own places are where the rest lies.
    if (!outs.flush()) return CopyEnd::write_failed;
    ByteFile* inp = ins.file();
    ByteFile* outp = outs.file();
    if (std::string_view held = ins.unread(); !held.empty()) {
        if (!outp || outp->write(held.data(), held.size()) < 0) return CopyEnd::write_failed;
        ins.consume(held.size());
        if (!block(held.size())) return CopyEnd::stopped;
    }
    if (!inp || !outp) return CopyEnd::read_failed;
    ByteFile& in = *inp;
    ByteFile& out = *outp;
    bool spans = true, kernel = true;
    std::vector<char> buf;
    for (;;) {
        ssize_t n = -1;
        Span s;
        if (spans && !in.span(out, s)) spans = false;
        if (spans && s.len == 0) return CopyEnd::done;
        if (spans && s.hole && out.takes_holes()) {
            n = ssize_t(std::min(s.len, kHoleBlock));
            if (!in.pass(uint64_t(n))) return CopyEnd::read_failed;
            if (!out.leave_hole(uint64_t(n))) return CopyEnd::write_failed;
        } else if (spans && kernel && s.direct) {
            n = in.move(out, std::min(s.len, kKernelBlock));
            if (n == 0 && s.len == UINT64_MAX) return CopyEnd::done;
            if (n <= 0) {
                // The kernel cannot (a block device, another file system),
                // or it failed, and only a read and a write can tell which
                // side did; or the data ended before its span did. Reads go
                // on from here, and holes are still left as holes.
                kernel = false;
                continue;
            }
        } else {
            if (buf.empty()) {
                uint64_t size = in.size_hint();
                buf.resize(size ? size_t(std::clamp<uint64_t>(size + 1, 4096, kBufBlock)) : kBufBlock);
            }
            // Within the span, so the next one's place in its page is looked at again.
            n = in.read(buf.data(), spans ? size_t(std::min<uint64_t>(s.len, buf.size())) : buf.size());
            if (n < 0) return CopyEnd::read_failed;
            if (n == 0) return CopyEnd::done;
            if (out.write(buf.data(), size_t(n)) < 0) return CopyEnd::write_failed;
        }
        if (!block(uint64_t(n))) return CopyEnd::stopped;
    }
}

}  // namespace dos
