// Streams in text and binary mode over any drive's files, the copy of one
// stream into another, and the one way to replace a file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace dos {

class ByteFile;
class ReplacementFile;

enum class CopyEnd { done, read_failed, write_failed, stopped };

// The disc a file was opened on and the bytes it holds. `disc` names it
// among the drives: a letter, and on a shelf the disc's directory too.
struct DiscBound {
    std::string disc;
    uint64_t bytes = 0;
};

class Stream {
public:
    Stream(std::unique_ptr<ByteFile> f, bool text, bool writing);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // One line without its LF. Text mode drops every CR and ends at byte 26.
    // At most `max` bytes are kept; `cut` tells whether more were skipped.
    // False when nothing was left to read (the end-of-file indicator is then set).
    bool getline(std::string& s, size_t max = SIZE_MAX, bool* had_lf = nullptr, bool* cut = nullptr);
    // The bytes read ahead and not yet taken, refilled when none are left
    // (text mode: CRs still in, cut at byte 26); empty at the end. A scan can
    // pass over whole lines this way without copying them.
    std::string_view buffered();
    void consume(size_t n);
    size_t read(void* buf, size_t n);
    // Binary bytes at `offset`, apart from the stream's own position; -1
    // when the file cannot read so.
    ssize_t read_at(void* buf, size_t n, uint64_t offset);

    bool write(std::string_view s);  // text mode writes LF as CR LF
    bool flush();
    bool close();  // true when every byte went out and the file closed cleanly

    bool eof() const { return eof_; }
    bool error() const { return error_; }
    // The bytes the file held when it was opened, when known (0: not known).
    uint64_t size_hint() const;

    // For a copy that moves the rest of the file beneath the stream: the
    // bytes read ahead and not yet taken (nothing is read for it), and the
    // file itself (null once closed).
    std::string_view unread() const {
        return writing_ ? std::string_view() : std::string_view(buf_.data() + pos_, len_ - pos_);
    }
    ByteFile* file() { return file_.get(); }
    // Which bytes the file holds, when its volume can tell (ByteFile::identity).
    std::string identity() const;
    // All n bytes at `offset`, past the buffer and leaving it as it is
    // (binary files of the host only); false on an error or a short file.
    bool read_all_at(void* buf, size_t n, uint64_t offset);
    // What bounds a visit's copies off the file's disc; none for a host file.
    std::optional<DiscBound> bound() const;
    // Back to the start of a file its buffer holds whole, without a read;
    // false when it does not hold it whole.
    bool rewind();
    // Whether the file is small enough for its buffer to hold it whole
    // (one read takes it), and whether nothing was read of it yet.
    bool fits() const { return !writing_ && size_hint() > 0 && size_hint() < cap_; }
    bool untouched() const { return !filled_; }

private:
    bool fill();
    void append(std::string& s, const char* p, size_t n, size_t max, bool* cut);

    friend std::unique_ptr<Stream> fopen(const std::string&, const char*);
    friend std::unique_ptr<Stream> reopen(std::unique_ptr<Stream>, const std::string&, const char*);
    friend void close_all_streams();
    std::unique_ptr<ByteFile> file_;
    std::string disc_;  // the drive and disc it was opened on
    bool text_, writing_;
    bool eof_ = false, error_ = false, ended_ = false;
    bool filled_ = false, whole_ = false;  // whole_: the first read took every byte
    size_t cap_;  // the buffer's size, once it is needed
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
};

// "rt", "wt", "rb", "wb" ("w" creates or empties); nullptr when the open fails.
std::unique_ptr<Stream> fopen(const std::string& path, const char* mode);
// `held`, where it was left, when `path` still leads to the very file it
// reads, unchanged (one look); else the path opened afresh as fopen does. A
// file read again and again costs a look, not an open.
std::unique_ptr<Stream> reopen(std::unique_ptr<Stream> held, const std::string& path, const char* mode);

// Copies the rest of `in` into `out`, binary. `block` is told the bytes of
// each block as it lands and answers whether to go on. The kernel copies
// where it can (at an image file's own offsets).
CopyEnd copy(Stream& in, Stream& out, const std::function<bool(uint64_t)>& block);

// A new file for `path`, made beside it so that nothing planted there (or at
// any hidden name) is opened or written through, and put in its place only
// when whole: until then no search shows it. Destroyed without a commit it
// leaves nothing.
class Replacement {
public:
    // nullptr when the path cannot take a file: a directory or a read-only
    // file of that name, a read-only medium, no such directory. `part` is the
    // hidden name the file may pass through.
    static std::unique_ptr<Replacement> open(const std::string& path, const char* mode, const std::string& part);
    Stream& stream() { return *stream_; }
    // Writes out, closes and renames over the target. False: the target is
    // as it was and nothing of the new file is left.
    bool commit();

private:
    Replacement(std::unique_ptr<ReplacementFile> f, bool text);
    ReplacementFile* file_;
    std::unique_ptr<Stream> stream_;
};

// Writes out and closes every stream still open (end_program does).
void close_all_streams();

}  // namespace dos
