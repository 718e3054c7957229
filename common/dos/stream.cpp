// Streams in text and binary mode over any drive's files: CR LF on disk for
// text lines, byte 26 as the end of text, large buffers either way.
#include <algorithm>
#include <cstring>
#include <set>

#include "dos/stream.h"

#include "dos/drive.h"
#include "host/program.h"

namespace dos {

// Buffers reads and writes over a drive's files, one buffer per stream. When reading, the bytes
// from pos_ to len_ are still to be taken, and getline, buffered and read call fill once the two
// meet. When writing, len_ counts the bytes waiting for flush. fopen, reopen and Replacement hand
// out the streams, and each one enters this set on construction so that close_all_streams can
// write out what is pending.
static std::set<Stream*>& open_streams() {
    static std::set<Stream*> s;
    return s;
}

namespace {
bool text_mode(std::string_view mode) { return mode.find('b') == std::string_view::npos; }
}  // namespace

constexpr size_t kStreamBuf = 128 * 1024;
constexpr size_t kSmallBuf = 4096;

// A file read whole in one buffer needs no more than its size and one byte
// to see its end; a file written starts small and its buffer grows with
// what it is given.
size_t buffer_for(const ByteFile* f, bool writing) {
    if (writing) return kSmallBuf;
    uint64_t n = f ? f->size_hint() : 0;
    // A hint of 10000 gives 10001 bytes, 100 gives the 4096 minimum, and an unknown size gives the
    // full 128 KB.
    return n == 0 ? kStreamBuf : size_t(std::clamp<uint64_t>(n + 1, kSmallBuf, kStreamBuf));
}

Stream::Stream(std::unique_ptr<ByteFile> f, bool text, bool writing)
    : file_(std::move(f)), text_(text), writing_(writing), cap_(buffer_for(file_.get(), writing)) {
    // A stream read only by a copy beneath it never needs its buffer.
    if (writing_) buf_.resize(cap_);
    // A function-local static is initialised once, so only the first stream registers the closing
    // call.
    static const bool written_out_at_end = (at_end(close_all_streams), true);
    (void)written_out_at_end;
    open_streams().insert(this);
}

Stream::~Stream() {
    close();
    open_streams().erase(this);
}

// This and the two below go straight to file_, which close() resets, so they need a stream that is
// still open.
ssize_t Stream::read_at(void* buf, size_t n, uint64_t offset) { return file_->read_at(buf, n, offset); }

uint64_t Stream::size_hint() const { return file_->size_hint(); }

std::string Stream::identity() const { return file_->identity(); }

bool Stream::fill() {
    // With whole_ set, the buffer is left untouched at the end of the data, which is what lets
    // rewind() go back over it.
    if (ended_ || error_ || whole_) return false;
    if (buf_.empty()) buf_.resize(cap_);
    ssize_t r = file_->read(buf_.data(), buf_.size());
    if (r < 0) {
        error_ = true;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(r);
    // A file of known size read whole by the first read needs no read to see its end.
    if (!filled_ && !writing_ && len_ < buf_.size() && len_ > 0 && len_ == file_->size_hint()) whole_ = true;
    filled_ = true;
    // The cut comes after whole_ was decided on the raw count: a 100-byte file with byte 26 at
    // offset 40 is still held whole, with len_ at 40.
    if (text_) {
        if (const void* z = std::memchr(buf_.data(), 26, len_)) {
            len_ = static_cast<const char*>(z) - buf_.data();
            ended_ = true;  // Ctrl-Z ends the text for good
        }
    }
    return len_ > 0;
}

// Copies p in pieces between CRs, keeping s within max. Dropped CRs do not count: with max 3,
// "abc\r" fits without a cut, while "ab\rcd" keeps "abc" and sets cut.
void Stream::append(std::string& s, const char* p, size_t n, size_t max, bool* cut) {
    while (n > 0) {
        size_t take = n;
        const char* cr = text_ ? static_cast<const char*>(std::memchr(p, '\r', n)) : nullptr;
        if (cr) take = cr - p;
        size_t room = max - std::min(max, s.size());
        if (take > room) {
            if (cut) *cut = true;
            take = room;
        }
        s.append(p, take);
        if (!cr) return;
        n -= cr + 1 - p;
        p = cr + 1;
    }
}

bool Stream::getline(std::string& s, size_t max, bool* had_lf, bool* cut) {
    s.clear();
    if (had_lf) *had_lf = false;
    if (cut) *cut = false;
    bool got = false;
    for (;;) {
        if (pos_ == len_ && !fill()) break;
        // Set before looking for the LF, so an empty line counts as a line, and so does a last one
        // without an LF. Only the call after that returns false.
        got = true;
        const char* p = buf_.data() + pos_;
        size_t n = len_ - pos_;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        size_t seg = lf ? size_t(lf - p) : n;
        append(s, p, seg, max, cut);
        // Advances over the full segment even when append kept less, so the next call starts on a
        // new line.
        pos_ += seg;
        if (lf) {
            ++pos_;
            if (had_lf) *had_lf = true;
            return true;
        }
    }
    if (!got) eof_ = true;
    return got;
}

// The view points into buf_ and holds only until the next refill. Nothing is taken until consume()
// is called.
std::string_view Stream::buffered() {
    if (writing_) return {};
    if (pos_ == len_ && !fill()) {
        eof_ = true;
        return {};
    }
    return {buf_.data() + pos_, len_ - pos_};
}

void Stream::consume(size_t n) { pos_ += std::min(n, len_ - pos_); }

bool Stream::read_all_at(void* buf, size_t n, uint64_t offset) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        // One read may return fewer bytes than asked, so it repeats; 0 before n is met means the
        // file is too short.
        ssize_t r = file_->read_at(p, n, offset);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

// Text mode stops at byte 26 here but, unlike getline, leaves the CRs in.
size_t Stream::read(void* out, size_t n) {
    char* o = static_cast<char*>(out);
    size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            // Large reads skip the buffer.
            if (!text_ && n - done >= cap_) {
                ssize_t r = file_->read(o + done, n - done);
                if (r < 0) error_ = true;
                if (r <= 0) break;
                done += static_cast<size_t>(r);
                continue;
            }
            if (!fill()) break;
        }
        size_t take = std::min(n - done, len_ - pos_);
        std::memcpy(o + done, buf_.data() + pos_, take);
        pos_ += take;
        done += take;
    }
    // Only a short read sets eof_: taking exactly the last 10 bytes leaves it clear until the next
    // read.
    if (done < n && !error_) eof_ = true;
    return done;
}

bool Stream::write(std::string_view s) {
    if (!writing_ || !file_) return false;
    while (!s.empty()) {
        // Three free bytes are room for CR LF and one more, so each text pass moves at least one
        // byte. With only 2 free, take could be 0 and the loop would not advance. The buffer
        // doubles up to 128 KB before anything is flushed.
        if (len_ + 3 > buf_.size() && buf_.size() < kStreamBuf)
            buf_.resize(std::min(buf_.size() * 2, kStreamBuf));
        else if (len_ + 3 > buf_.size() && !flush())
            return false;
        size_t room = buf_.size() - len_;
        if (text_) {
            size_t lf = s.find('\n');
            size_t take = std::min(lf == std::string_view::npos ? s.size() : lf, room - 2);
            std::memcpy(buf_.data() + len_, s.data(), take);
            len_ += take;
            s.remove_prefix(take);
            // True only if the whole line fitted; otherwise the rest of it goes through the loop
            // again.
            if (!s.empty() && s[0] == '\n') {
                buf_[len_++] = '\r';
                buf_[len_++] = '\n';
                s.remove_prefix(1);
            }
        } else {
            size_t take = std::min(s.size(), room);
            std::memcpy(buf_.data() + len_, s.data(), take);
            len_ += take;
            s.remove_prefix(take);
        }
    }
    return !error_;
}

bool Stream::flush() {
    // For a reader len_ marks bytes read ahead, so it must not be reset here.
    if (!writing_ || !file_) return !error_;
    if (len_ > 0 && !error_ && file_->write(buf_.data(), len_) < 0) error_ = true;
    // Cleared after a failed write too: those bytes are dropped, and error_ stays set so that
    // later flushes report the failure.
    len_ = 0;
    return !error_;
}

bool Stream::close() {
    if (!file_) return !error_;
    bool ok = flush();
    // The file is closed even when the flush failed, and either failure makes the result false.
    if (!file_->close()) ok = false;
    file_.reset();
    return ok && !error_;
}


std::unique_ptr<Stream> fopen(const std::string& path, const char* mode) {
    std::string_view m(mode);
    if (m.empty() || (m[0] != 'r' && m[0] != 'w')) return nullptr;
    bool writing = m[0] == 'w';
    bool text = text_mode(m);
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    if (!d) return nullptr;
    std::unique_ptr<ByteFile> f = writing ? d->open_write(p.parts) : d->open_read(p.parts);
    if (!f) return nullptr;
    auto s = std::make_unique<Stream>(std::move(f), text, writing);
    // The path is parsed here once: the disc it names goes with the stream.
    s->disc_.assign(1, p.drive);
    // Drive D gives "D" alone, or "D:\NAME" when the path lies on a disc called NAME.
    if (std::string disc = d->disc_of(p.parts); !disc.empty()) s->disc_ += ":\\" + disc;
    return s;
}

bool Stream::rewind() {
    if (!whole_ || error_) return false;
    pos_ = 0;
    eof_ = false;
    return true;
}

std::unique_ptr<Stream> reopen(std::unique_ptr<Stream> held, const std::string& path, const char* mode) {
    if (held && held->file_ && !held->writing_ && held->text_ == text_mode(mode)) {
        DosPath p = parse_path(path);
        Drive* d = drive_for(p.drive);
        if (d && d->still(p.parts, held->identity())) return held;
    }
    // Closes the old file before the path is opened again.
    held.reset();
    return fopen(path, mode);
}

std::optional<DiscBound> Stream::bound() const {
    std::optional<uint64_t> bytes = file_->medium_bytes();
    if (!bytes) return std::nullopt;
    return DiscBound{disc_, *bytes};
}

// file_ only borrows the object the stream owns. It is declared before stream_, so f.get() runs
// before f is moved away.
Replacement::Replacement(std::unique_ptr<ReplacementFile> f, bool text)
    : file_(f.get()), stream_(std::make_unique<Stream>(std::move(f), text, true)) {}

std::unique_ptr<Replacement> Replacement::open(const std::string& path, const char* mode, const std::string& part) {
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    std::unique_ptr<ReplacementFile> f = d ? d->replacement(p.parts, part) : nullptr;
    if (!f) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<Replacement>(new Replacement(std::move(f), text_mode(mode)));
}

bool Replacement::commit() {
    // Buffered bytes must reach the file before it is committed, and a failed flush skips the
    // commit. Resetting stream_ then destroys the file, so neither stream() nor commit() may be
    // used afterwards.
    bool ok = stream_->flush() && file_->commit();
    stream_.reset();
    return ok;
}

void close_all_streams() {
    // Closing removes a stream from the set, so take a copy first. What was
    // only read has nothing to write out: the process's end closes it.
    std::set<Stream*> all = open_streams();
    // A stream closed here still exists with file_ null: a later write returns false, and its
    // destructor has nothing left to write.
    for (Stream* s : all)
        if (s->writing_) s->close();
}

}  // namespace dos
