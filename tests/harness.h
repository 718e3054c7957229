// Running the real programs on throwaway directories and reading back bytes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace th {

// A fresh directory under /tmp, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // "" when missing
bool exists(const std::string& path);
void mkdirs(const std::string& path);
void symlink_to(const std::string& target, const std::string& link);
std::vector<std::string> list_dir(const std::string& path);  // sorted host names
std::string random_bytes(size_t n, unsigned seed);
std::string crlf_lines(const std::vector<std::string>& lines);  // each line, then CR LF
std::string upcased(const std::string& s);  // a to z only, as DOS does
// The bytes as a telnet client sends them, and as the door echoes them: a
// data byte 255 doubled (IAC IAC).
std::string telnet_data(const std::string& s);

// DOOR.SYS as the public format lays it out, 52 lines: line 1 COM0:, line 18
// (seconds left) 3600, every other 0, but for the lines given by number
// (4 the node, 10 the user, 30 K downloaded today, 31 K a day).
std::string doorsys(const std::map<int, std::string>& lines);

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error (the programs must leave it empty)
};

struct RunOptions {
    std::vector<std::string> args;
    std::function<void()> in_child = nullptr;  // runs in the child before exec (limits, signals)
    int timeout_s = 120;
    // Called with the child's pid and all of its output so far, each time more
    // arrives (to send a signal at a known point of a visit).
    std::function<void(pid_t, const std::string&)> on_out = nullptr;
    int out_pipe_size = 0;  // F_SETPIPE_SZ for standard output when non-zero
    bool keep_input_open = false;  // the caller stays on the line after the input is sent
};

// Runs build/bin/<program> in `cwd` with `input` on standard input.
Result run(const std::string& program, const std::string& cwd, const std::string& input, const RunOptions& o = {});

std::string bin(const std::string& program);
std::string build_dir();  // the build tree that holds bin/
// Standard output of a shell command; its exit status in `status`.
std::string sh(const std::string& cmd, int* status = nullptr);

// A program on two pipes that the test drives step by step, as a caller
// who reads, thinks and types.
class Live {
public:
    Live(const std::string& program, const std::string& cwd, const std::vector<std::string>& args = {});
    ~Live();
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

    bool type(const std::string& bytes);  // false once the program has gone
    // Types `bytes` and returns once the program has taken them, so that
    // the next bytes come in a read of their own.
    void type_read(const std::string& bytes);
    // Reads until the output holds `text` after offset `from`; false if the
    // program ends first (the wait is a guard only).
    bool wait_for(const std::string& text, size_t from = 0);
    void close_input();
    // Reads at most `n` bytes of output, waiting up to `timeout_ms` for
    // them: a line slower than the program.
    void read_upto(size_t n, int timeout_ms);
    Result finish();  // the rest of the output and the exit status
    pid_t pid() const { return pid_; }
    const std::string& out() const { return r_.out; }

private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool out_open_ = true, err_open_ = true;
    Result r_;
};

// A door's working directory: dosdevices/d: -> disc/, a download directory
// dl/, and cdrom.cfg naming both.
struct Site {
    TempDir dir;
    std::string disc, dl;
    Site();
    void cfg(const std::string& line);  // replaces cdrom.cfg
    void map(const std::string& text);  // writes CDROM.MAP, LF turned to CR LF
    Result door(const std::string& input, const RunOptions& o = {});
};

// A visit whose caller types `first`, then `second` once the next prompt
// has come, with `between` run in between.
Result two_requests(Site& s, const std::string& first, const std::function<void()>& between, const std::string& second,
                    RunOptions o = {});

// A site whose disc holds files of random bytes, in a map as the mapper
// writes it: the root's header first, then each directory's, names in the
// order given. A file of size kMapOnly is in the map but not on the disc.
struct Disc : Site {
    static constexpr size_t kMapOnly = SIZE_MAX;
    struct File {
        std::string path;  // under the disc, with "/"
        size_t size;
    };
    std::map<std::string, std::string> bytes;  // by file name
    std::string foo;                           // FOO.ZIP's bytes, when there is one
    explicit Disc(std::initializer_list<File> files = {{"GAMES/FOO.ZIP", 25000}}, unsigned seed = 3);
    // The visit so far, one transfer after another; their listing entries.
    std::string hits(std::initializer_list<const char*> names);
    std::string entries(std::initializer_list<const char*> names);
};

// Screen texts of a visit, so tests read as the caller sees them.
namespace screen {
std::string start();                      // blank line and title
std::string prompt(bool first);           // two blank lines and the prompt
std::string searching();
std::string miss(const std::string& name);
std::string transfer(const std::string& name, uint64_t size);
std::string end();                        // the closing blank line
std::string visit(const std::string& middle);  // start, middle, end
std::string moving();                     // the line a copy starts with
std::string counts(uint64_t upto);        // the running counts a copy shows up to that many bytes
std::string wipe();                       // the spaces over the last count, as a copy ends
std::string line(const std::string& message);  // one message line of the screen
// A copy that stops after the counts up to `upto` with this message.
std::string failed_copy(uint64_t upto, const std::string& message);
// The messages that end a visit, as the product writes each one.
extern const std::string open_input, open_output, read_input, write_output, open_map;
// The door's and the mapper's messages about cdrom.cfg, the listings and the map.
extern const std::string open_cfg, no_download_dir, no_drive, open_cbs, open_bbs, open_map_output, write_map,
    read_disc;
std::string reserved(const std::string& name);    // the line that refuses one of the area's own files
std::string over_limit(const std::string& name);  // the line that refuses a copy past the visit's limit
}  // namespace screen

// FILES.BBS and FILES.CBS as a visit leaves them; every test takes their
// bytes from here.
namespace listing {
std::string entry(const std::string& name, uint64_t size);
std::string bbs_header();
std::string cbs_header();
std::string bbs(const std::vector<std::string>& entries);  // header, entries, closing
std::string cbs(const std::vector<std::string>& entries);
}  // namespace listing

}  // namespace th
