// Test harness: temp dirs, files, and the real programs run as children.
#include "harness.h"

#include "escape_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace th {

// mkdtemp fills in the X's in place, so the template has to be a writable array, not a pointer to
// a literal.
TempDir::TempDir() {
    char tmpl[] = "/tmp/shelftest.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The chmod comes first because rm cannot empty a directory whose write or search permission a
    // test has taken away. A failed removal stays silent, and the destructor throws nothing.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A missing or empty file only sets a fail flag on the string stream, so both come back as "".
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void mkdirs(const std::string& path) {
    // The path goes into single quotes and so must not hold one itself. A directory that is
    // already there is no error.
    std::string cmd = "mkdir -p '" + path + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkdir " + path);
}

void symlink_to(const std::string& target, const std::string& link) {
    // The target is stored as given and need not exist; a relative one is resolved from the
    // directory holding the link.
    if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, the same as an empty one.
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string doorsys(const std::map<int, std::string>& lines) {
    std::string s;
    for (int i = 1; i <= 52; ++i) {
        auto it = lines.find(i);
        s += (it != lines.end() ? it->second : i == 1 ? "COM0:" : i == 18 ? "3600" : "0") + "\r\n";
    }
    return s;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    // The standard fixes mt19937's sequence, so the same seed gives the same bytes on every run.
    // Each byte is the low 8 bits of one draw.
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

std::string upcased(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string telnet_data(const std::string& s) {
    std::string r;
    for (char c : s) {
        r += c;
        if (c == '\xff') r += c;
    }
    return r;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

std::string bin(const std::string& program) { return std::string(SHELF_BIN_DIR) + "/" + program; }

// In a forked child whose standard descriptors are set: the program, from `cwd`.
[[noreturn]] static void exec_program(const std::string& program, const std::string& cwd,
                                      const std::vector<std::string>& args,
                                      const std::function<void()>& in_child = nullptr) {
    // Failures leave through _exit, not exit or an exception, so the child never runs the test
    // process's exit handlers or flushes its copied output buffers.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec, and the parent may already ignore SIGPIPE. It
    // is reset before `in_child`, so that the hook can still choose otherwise.
    signal(SIGPIPE, SIG_DFL);
    if (in_child) in_child();
    std::vector<std::string> argv_s{bin(program)};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `argv_s`, so that vector must be complete before the
    // first one is taken.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; the test then sees exit status 127.
    _exit(127);
}

std::string sh(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    // When the shell cannot be started, `status` is left untouched.
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal gives -1 here, unlike the 128 + signal of Result.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string build_dir() {
    std::string b = SHELF_BIN_DIR;
    // Drops the last path component: "/x/build/bin" gives "/x/build".
    return b.substr(0, b.rfind('/'));
}

// Does a single read and appends nothing at the end of the stream or on an error. Callers compare
// the length before and after to learn that a stream has ended, and call it only after poll
// reports the descriptor, since the read could otherwise block.
static void drain(int fd, std::string& into) {
    char buf[65536];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0) into.append(buf, size_t(r));
}

// Serves the three pipes from one poll loop, so that neither side gets stuck: a program blocked on
// a full output pipe would stop reading its input, and a harness blocked on writing that input
// would never empty the output.
Result run(const std::string& program, const std::string& cwd, const std::string& input, const RunOptions& o) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Besides the copies on 0 to 2 the child must keep none of these. Its own copy of in[1]
        // would keep its standard input from ever ending.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_program(program, cwd, o.args, o.in_child);
    }
    // The parent drops the child's ends; while it held a write end, out and err would never report
    // their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (o.out_pipe_size) fcntl(out[0], F_SETPIPE_SZ, o.out_pipe_size);
    // Writing to a program that has already exited then fails with EPIPE instead of killing the
    // test process. The setting stays in force after run returns.
    signal(SIGPIPE, SIG_IGN);
    // POLLOUT promises some room, not room for the whole input, so a blocking write could still
    // hang.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    Result r;
    size_t sent = 0;
    int held_in = -1;  // standard input kept open once everything is sent
    auto input_sent = [&] {
        if (o.keep_input_open)
            held_in = in[1];
        else
            close(in[1]);
        // The -1 takes standard input out of the poll set. With keep_input_open the descriptor
        // lives on in `held_in`, so the program sees silence rather than the end of its input.
        in[1] = -1;
    };
    if (input.empty()) input_sent();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
    bool out_open = true, err_open = true;
    // The loop runs until both output streams end, not until the input is used up; a program may
    // exit without reading all of it.
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A timeout is no exception: the output so far is returned, with status 128 + 9 = 137.
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[3];
        int n = 0;
        if (out_open) p[n++] = {out[0], POLLIN, 0};
        if (err_open) p[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) p[n++] = {in[1], POLLOUT, 0};
        // The 200 ms cap brings the loop back to the deadline check even when the program is
        // silent.
        poll(p, nfds_t(n), 200);
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
                if (w > 0) sent += size_t(w);
                // Any error but a full pipe counts as everything sent: writing stops, and the
                // remaining output is still collected.
                if (w < 0 && errno != EAGAIN) sent = input.size();
                if (sent == input.size()) input_sent();
                continue;
            }
            std::string& into = p[i].fd == out[0] ? r.out : r.err;
            size_t before = into.size();
            drain(p[i].fd, into);
            // A hang-up also wakes poll; the read then adds nothing, and that stream leaves the
            // poll set.
            if (into.size() == before) (p[i].fd == out[0] ? out_open : err_open) = false;
            else if (p[i].fd == out[0] && o.on_out) o.on_out(pid, r.out);
        }
    }
    // Input still open here must be closed before waitpid, or a program that closed its outputs
    // but still reads would wait for us while we wait for it.
    if (in[1] >= 0) close(in[1]);
    if (held_in >= 0) close(held_in);
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Sets up the pipes as run does, but returns at once with the program running. Its input pipe
// stays blocking, so type can wait when the pipe is full.
Live::Live(const std::string& program, const std::string& cwd, const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_program(program, cwd, args);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    signal(SIGPIPE, SIG_IGN);
}

Live::~Live() {
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
    // After finish `pid_` is -1, so a reaped pid, which the system may have given to another
    // process, is not signalled. Otherwise the wait keeps the killed child from staying a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Live::type(const std::string& bytes) {
    return write(in_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

void Live::type_read(const std::string& bytes) {
    if (!type(bytes)) return;
    for (int waited = 0; waited < 60000; ++waited) {
        int left = 0;
        siginfo_t ended{};
        // WNOWAIT only looks: the exit status stays for finish or the destructor to collect.
        // `ended` starts zeroed, so si_pid matches only once the child has exited.
        waitid(P_PID, id_t(pid_), &ended, WEXITED | WNOHANG | WNOWAIT);
        // FIONREAD tells how many bytes still lie unread in the pipe; 0 means the program has
        // taken them all.
        if (ioctl(in_, FIONREAD, &left) != 0 || left == 0 || ended.si_pid == pid_) return;
        // Reading here keeps the program from blocking on its own output before it gets to the
        // input. It also paces the loop at about 1 ms a turn while nothing arrives.
        read_some(1);
    }
    throw std::runtime_error("input not taken");
}

// True means that something happened, which may be just the end of a stream. False covers a
// timeout, a poll error and both streams having ended.
bool Live::read_some(int timeout_ms) {
    pollfd p[2];
    int n = 0;
    if (out_open_) p[n++] = {out_, POLLIN, 0};
    if (err_open_) p[n++] = {err_, POLLIN, 0};
    if (n == 0 || poll(p, nfds_t(n), timeout_ms) <= 0) return false;
    for (int i = 0; i < n; ++i) {
        if (!p[i].revents) continue;
        std::string& into = p[i].fd == out_ ? r_.out : r_.err;
        size_t before = into.size();
        drain(p[i].fd, into);
        if (into.size() == before) (p[i].fd == out_ ? out_open_ : err_open_) = false;
    }
    return true;
}

bool Live::wait_for(const std::string& text, size_t from) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each turn searches again from `from`, not from the newest bytes, so a text split over two
    // reads is found. Text that has already arrived needs no read.
    while (r_.out.find(text, from) == std::string::npos) {
        if (!out_open_ || std::chrono::steady_clock::now() > deadline) return false;
        read_some(200);
    }
    return true;
}

void Live::read_upto(size_t n, int timeout_ms) {
    pollfd p = {out_, POLLIN, 0};
    if (!out_open_ || poll(&p, 1, timeout_ms) <= 0) return;
    std::string buf(n, '\0');
    // Reads straight from the pipe, at most `n` bytes, leaving the rest there so that the program
    // can be held up by a full pipe. Standard error is not read.
    ssize_t r = read(out_, buf.data(), n);
    if (r > 0) r_.out.append(buf, 0, size_t(r));
    if (r == 0) out_open_ = false;
}

void Live::close_input() {
    if (in_ >= 0) close(in_);
    // Makes a second call harmless and keeps the destructor from closing a number that may be in
    // use again.
    in_ = -1;
}

// Leaves the input open: a program that reads to the end of its input needs close_input first, or
// it runs into the 120 seconds and is killed, giving status 137.
Result Live::finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((out_open_ || err_open_) && std::chrono::steady_clock::now() < deadline) read_some(200);
    if (out_open_ || err_open_) kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r_;
}

Site::Site() {
    disc = dir / "disc";
    dl = dir / "dl";
    mkdirs(disc);
    mkdirs(dl);
    mkdirs(dir / "dosdevices");
    // The target is relative to dosdevices/, where the link lies, so it leads to disc/ beside it.
    symlink_to("../disc", dir / "dosdevices/d:");
    // The drive letter and the download directory follow each other with no separator, as in
    // "D/tmp/shelftest.abc123/dl".
    cfg("D" + dl);
}

Disc::Disc(std::initializer_list<File> files, unsigned seed) {
    // The root's group is there from the start, so its header leads the map even when no file lies
    // in the root. The others follow in order of first appearance.
    std::vector<std::pair<std::string, std::string>> groups = {{"", ""}};  // directory, its name lines
    for (const File& f : files) {
        size_t slash = f.path.rfind('/');
        std::string dir = slash == std::string::npos ? "" : f.path.substr(0, slash);
        std::string name = f.path.substr(slash == std::string::npos ? 0 : slash + 1);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == dir; });
        // The insertion may move the whole vector, so `g` is taken anew from its result.
        if (g == groups.end()) g = groups.insert(groups.end(), {dir, ""});
        g->second += name + "\n";
        // Skipped before `seed++`, so adding a map-only file leaves the bytes of the others
        // unchanged.
        if (f.size == kMapOnly) continue;
        if (!dir.empty()) mkdirs(disc + "/" + dir);
        // The key is the bare name: with the same name in two directories, the later file's bytes
        // are the ones kept here. Each file takes the next seed and so its own contents.
        bytes[name] = random_bytes(f.size, seed++);
        write_file(disc + "/" + f.path, bytes[name]);
    }
    std::string m;
    for (const auto& [dir, names] : groups) {
        std::string d = dir;
        std::replace(d.begin(), d.end(), '/', '\\');
        // The default file gives "*D:\", then "*D:\GAMES\", then "FOO.ZIP", each on its own line.
        m += "*D:\\" + d + (d.empty() ? "" : "\\") + "\n" + names;
    }
    map(m);
    // Asked with count first, because the subscript would add an empty FOO.ZIP entry.
    if (bytes.count("FOO.ZIP")) foo = bytes["FOO.ZIP"];
}

std::string Disc::hits(std::initializer_list<const char*> names) {
    std::string s = screen::start() + screen::prompt(true);
    // The title and first prompt stand once in front; each transfer is followed by the "next file"
    // prompt. A name not in `bytes` counts as 0 bytes long.
    for (const char* n : names) s += screen::transfer(n, bytes[n].size()) + screen::prompt(false);
    return s;
}

std::string Disc::entries(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) s += listing::entry(n, bytes[n].size());
    return s;
}

// The text is written as it is, without a line end added.
void Site::cfg(const std::string& line) { write_file(dir / "cdrom.cfg", line); }

void Site::map(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        // Expects bare LF; text that already has CR LF would come out as CR CR LF.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    write_file(dir / "CDROM.MAP", crlf);
}

Result Site::door(const std::string& input, const RunOptions& o) { return run("shelfpull", dir.path(), input, o); }

namespace screen {
std::string start() { return " \r\n- Get File from CDROM disk -\r\n"; }
std::string prompt(bool first) {
    return std::string(" \r\n \r\n") +
           (first ? "------------ Enter file's full name." : "------------ Enter next file name or RETURN to exit to BBS") +
           "\r\n";
}
// Ends in CR alone, so the next text is written over this line.
std::string searching() { return "Searching for file on CDROM, please wait.....\r"; }
std::string miss(const std::string& name) {
    // The spaces cover what the 45 characters of the searching line leave behind: with FOO.ZIP
    // this line is 5 + 7 + 10 + 28 = 50 wide.
    return searching() + "File " + name + " not found" + std::string(28, ' ') + "\r\n";
}
std::string moving() { return "Moving file to BBS harddisk, please wait.....\r\n"; }
std::string counts(uint64_t upto) {
    std::string s = "    0 bytes transferred\r";
    // Shows whole steps of 10000 only: 25000 gives 0, 10000 and 20000, and an `upto` of exactly
    // 20000 gives the same three.
    for (uint64_t k = 10000; k <= upto; k += 10000) s += "    " + std::to_string(k) + " bytes transferred\r";
    return s;
}
std::string wipe() { return std::string(55, ' ') + "\r\n"; }
std::string line(const std::string& message) { return message + "\r\n"; }
std::string failed_copy(uint64_t upto, const std::string& message) {
    return moving() + counts(upto) + wipe() + line(message);
}
// A namespace-scope const is private to its source file by default; the extern declarations in
// harness.h are what let the tests link to these.
const std::string open_input = "Error opening input file", open_output = "Error opening output file",
                  read_input = "Error reading input file", write_output = "Error writing output file",
                  open_map = "Error opening cdrom.map file";
const std::string open_cfg = "Error opening CDROM.CFG input file", no_download_dir = "CDROM.CFG names no download directory",
                  no_drive = "CDROM.CFG names no CDROM drive", open_cbs = "Error opening files.cbs",
                  open_bbs = "Error opening files.bbs", open_map_output = "Error opening CDROM.MAP output file",
                  write_map = "Error writing CDROM.MAP output file", read_disc = "Error reading CDROM disk";
std::string reserved(const std::string& name) { return line("File " + name + " is reserved and cannot be transferred"); }
std::string over_limit(const std::string& name) {
    return line("File " + name + " cannot be transferred, the download limit of this visit is reached");
}
std::string visit(const std::string& middle) { return start() + middle + end(); }
std::string transfer(const std::string& name, uint64_t size) {
    std::string s = searching() + moving() + counts(size) + wipe();
    s += "   " + name + "     file size is " + std::to_string(size) + "\r\n \r\n";
    s += "File has been moved to BBS CDROM files download area #16.\r\n \r\n";
    return s;
}
std::string end() { return " \r\n"; }
}  // namespace screen

namespace listing {
// The listings' fixed lines, byte for byte as a BBS shows them: FILES.BBS
// plain, FILES.CBS with the colours of its rules (yellow), its texts
// (magenta) and its entries (white).
const std::string bbs_head =
    "\r\n"
    "\r\n"
    "   ----------------------------------------------------------------\r\n"
    "\r\n"
    "               -- Files in the CDROM download area --\r\n"
    "\r\n"
    "   ----------------------------------------------------------------\r\n"
    "\r\n"
    "     README.TXT         - describes CDROM files download procedures\r\n"
    "   DESCRIPT.ZIP         - list of CDROM files sorted by description\r\n"
    "\r\n";
const std::string bbs_tail =
    "\r\n"
    "   ----------------------------------------------------------------\r\n"
    "\r\n";
const std::string cbs_head =
    "\r\n"
    "\r\n"
    "\x1b[0;1;33m   ----------------------------------------------------------------\r\n"
    "\r\n"
    "\x1b[0;1;35m               -- Files in the CDROM download area --\r\n"
    "\r\n"
    "\x1b[0;1;33m   ----------------------------------------------------------------\r\n"
    "\r\n"
    "\x1b[0;1;35m     README.TXT         - describes CDROM files download procedures\r\n"
    "   DESCRIPT.ZIP         - list of CDROM files sorted by description\r\n"
    "\r\n"
    "\x1b[0;1;37m";
// Entries carry no colour codes of their own: they take the white that the head ends with, and
// this tail resets the terminal.
const std::string cbs_tail =
    "\r\n"
    "\x1b[0;1;33m   ----------------------------------------------------------------\r\n"
    "\r\n"
    "\x1b[0m";
std::string entry(const std::string& name, uint64_t size) {
    char b[200];
    // The name is right-aligned in 12 columns, the length of a full 8.3 name, and the size in 7.
    // FOO.ZIP with 25000 gets five and two spaces of padding; longer values widen the line.
    snprintf(b, sizeof b, "   %12s %7llu - Transferred CDROM file ready for download\r\n", name.c_str(),
             (unsigned long long)size);
    return b;
}
// The head alone, without the closing rule that bbs adds even for an empty list.
std::string bbs_header() { return bbs_head; }
std::string cbs_header() { return cbs_head; }
std::string bbs(const std::vector<std::string>& entries) {
    std::string s = bbs_head;
    for (const auto& e : entries) s += e;
    return s + bbs_tail;
}
std::string cbs(const std::vector<std::string>& entries) {
    std::string s = cbs_head;
    for (const auto& e : entries) s += e;
    return s + cbs_tail;
}
}  // namespace listing

Result two_requests(Site& s, const std::string& first, const std::function<void()>& between, const std::string& second,
                    RunOptions o) {
    // Declared before `in`, so the directory outlives it.
    TempDir fifo_dir;
    esc::LateInput in(fifo_dir.path());
    in.send(first);
    bool done = false;
    auto rig = o.in_child;
    auto child_input = in.in_child();
    // Wraps the caller's hook instead of replacing it; `child_input` runs first, then the caller's
    // own setup.
    o.in_child = [rig, child_input] {
        child_input();
        if (rig) rig();
    };
    auto watch = o.on_out;
    o.on_out = [&](pid_t pid, const std::string& out) {
        // `out` is the whole output so far, so the prompt stays in it once shown; `done` keeps the
        // step from running again. The first prompt reads "Enter file's full name" and does not
        // match.
        if (!done && out.find("Enter next file name") != std::string::npos) {
            done = true;
            // Runs in the test process and finishes before the second request is sent, so the
            // program handles that request with the changes in place.
            between();
            in.send(second);
        }
        if (watch) watch(pid, out);
    };
    // The input passed to door is empty because both requests go through `in`. The call returns
    // only after the visit ends, so the callback's references to locals stay valid.
    return s.door("", o);
}

}  // namespace th
