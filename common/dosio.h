// What the programs call: directory search, delete, streams and the console,
// with DOS behaviour on top of whatever drive holds the path.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dosname.h"
#include "drive.h"

namespace dos {

// ---- directory search ----
struct ffblk {
    uint8_t ff_attrib = 0;
    std::string ff_name;
    uint64_t ff_fsize = 0;
    std::shared_ptr<const Listing> found_;  // the drive's own copy, not another
    size_t next_ = 0;
    int mask_ = 0;
    std::string pattern_;
};
int findfirst(const std::string& pattern, ffblk* blk, int attrib);
int findnext(ffblk* blk);

// DOS wildcard match of a name against one pattern component ("*.*" is everything).
bool wild_match(std::string_view pattern, std::string_view name);

// ---- delete, rename ----
int remove(const std::string& path);
// Both names in one directory; a regular, writable file of the new name is
// replaced. 0 on success.
int rename(const std::string& from, const std::string& to);
// Whether a rename may put a file at `path`: nothing is there, or a regular
// file that is not read-only. Asked before a file is made to take its place,
// so the refusal comes before the work.
bool replaceable(const std::string& path);
// Whether the path's drive is a shelf of discs.
bool is_shelf(const std::string& path);
// Where a shelf tells the lines of its file it skipped and the discs it
// cannot read, each once; nowhere until a program asks.
void on_shelf_warning(std::function<void(const std::string&)> tell);

// ---- one process at a time in a directory ----
// Freed when the object goes or the process ends, however it ends.
class DirLock {
public:
    explicit DirLock(int fd) : fd_(fd) {}
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int fd_;
};
enum class Locked { held, busy, missing };
Locked lockdir(const std::string& dir, std::unique_ptr<DirLock>& held);

// ---- streams ----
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
    // C line read with limit n: at most n - 1 bytes, the LF kept.
    bool gets(std::string& s, size_t n);
    int getc();  // a byte, or -1 at the end
    // The bytes read ahead and not yet taken, refilled when none are left
    // (text mode: CRs still in, cut at byte 26); empty at the end. A scan can
    // pass over whole lines this way without copying them.
    std::string_view buffered();
    void consume(size_t n);
    size_t read(void* buf, size_t n);

    bool write(std::string_view s);  // text mode writes LF as CR LF
    bool flush();
    bool close();  // true when every byte went out and the file closed cleanly

    bool eof() const { return eof_; }
    bool error() const { return error_; }
    ByteFile* file() { return file_.get(); }

private:
    bool fill();
    void append(std::string& s, const char* p, size_t n, size_t max, bool* cut);

    std::unique_ptr<ByteFile> file_;
    bool text_, writing_;
    bool eof_ = false, error_ = false, ended_ = false;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
};

// "rt", "wt", "rb", "wb" ("w" creates or empties); nullptr when the open fails.
std::unique_ptr<Stream> fopen(const std::string& path, const char* mode);

// Writes out and closes every stream still open, flushes the console, exits.
[[noreturn]] void end_program(int status);

// ---- console ----
namespace con {
void out(std::string_view s);   // each LF goes out as CR LF
void line(std::string_view s);  // s, then a line end
void flush();
// One line of input without its end (LF, CR, CR LF or CR NUL); BS and DEL
// erase the byte before them. At most `max` bytes are kept. False at the end
// of the input, with s empty, and when the idle limit has run out.
bool readline(std::string& s, size_t max = 4096);
// A read that hears no byte from the caller for this long ends (0: no limit).
void idle_limit(unsigned seconds);
bool timed_out();  // the last read ended so
// Tests feed the reader from another descriptor and write to another.
void use_fds(int in, int out);
void reset();
}  // namespace con

// ---- hang-up ----
// SIGHUP, SIGTERM, SIGINT and SIGQUIT set this to their number; SIGPIPE and
// SIGXFSZ are ignored.
extern volatile std::sig_atomic_t hangup;
void catch_hangup();
const char* signame(int sig);  // "SIGHUP" ...

// First thing in every program: /dev/null on a closed descriptor 0, 1 or 2,
// then catch_hangup.
void startup();

// --help and --version print their text and end the program with status 0;
// every other argument is ignored (a BBS may pass a node number).
void standard_args(int argc, char** argv, const char* program, const char* help);

// snprintf into a string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dos
