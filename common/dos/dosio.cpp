// Directory search, delete, the hold on a directory, program start and end,
// over the drive table.
#include "dos/dosio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/sysrec.h"

namespace dos {

bool wild_match(std::string_view pat, std::string_view name) {
    if (pat == "*.*" || pat == "*") return true;
    // DOS matches base and extension apart; * runs to the end of its half.
    auto half = [](std::string_view s, bool ext) {
        size_t dot = s.find('.');
        if (dot == std::string_view::npos) return ext ? std::string_view() : s;
        return ext ? s.substr(dot + 1) : s.substr(0, dot);
    };
    auto match = [](std::string_view p, std::string_view n) {
        size_t i = 0;
        for (; i < p.size(); ++i) {
            if (p[i] == '*') return true;
            if (i >= n.size()) return false;
            if (p[i] != '?' && !iequal(p.substr(i, 1), n.substr(i, 1))) return false;
        }
        return i == n.size();
    };
    return match(half(pat, false), half(name, false)) && match(half(pat, true), half(name, true));
}

// Whether the search of `b` reports the entry, which then fills it.
static bool take(ffblk* b, const DosListing::Item& e) {
    // Entries with hidden, system, directory or label bits come only when asked for.
    if (e.attr & (kAttrHidden | kAttrSystem | kAttrLabel | kAttrDir) & ~b->mask_) return false;
    if (!wild_match(b->pattern_, e.name())) return false;
    b->ff_attrib = e.attr;
    b->ff_name = e.name();
    b->ff_fsize = e.size();
    return true;
}

static int advance(ffblk* b) {
    while (b->found_ && b->next_ < b->found_->items.size())
        if (take(b, b->found_->items[b->next_++])) return 0;
    b->found_.reset();
    return -1;
}

int findfirst(const std::string& pattern, ffblk* b, int attrib) {
    std::string dir;
    b->found_.reset();
    b->next_ = 0;
    b->mask_ = attrib;
    split_last(pattern, dir, b->pattern_);
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    if (d) b->found_ = d->list(p.parts);
    return advance(b);
}

int findnext(ffblk* b) { return advance(b); }

bool findall(const std::string& pattern, int attrib, const std::function<void(const ffblk&)>& f) {
    ffblk b;
    std::string dir;
    b.mask_ = attrib;
    split_last(pattern, dir, b.pattern_);
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    return d && d->each(p.parts, [&](const DosListing::Item& e) {
        if (take(&b, e)) f(b);
    });
}

std::string dirid(const std::string& dir) {
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    return d ? d->dir_id(p.parts) : "";
}

int remove(const std::string& path) {
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    return d && d->remove(p.parts) ? 0 : -1;
}

int remove(const std::string& path, const DosListing& from) {
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    return d && d->remove(p.parts, &from) ? 0 : -1;
}

bool is_shelf(const std::string& path) {
    Drive* d = drive_for(parse_path(path).drive);
    return d && d->shelf();
}

Locked lockdir(const std::string& dir, std::unique_ptr<DirLock>& held) {
    DosPath p = parse_path(dir);
    Drive* d = drive_for(p.drive);
    Locked r = d ? d->lock(p.parts) : Locked::missing;
    if (r == Locked::held) held = std::make_unique<DirLock>(d, std::move(p.parts));
    return r;
}

std::string host_path(const std::string& path) {
    DosPath p = parse_path(path);
    Drive* d = drive_for(p.drive);
    return d ? d->host_path(p.parts) : path;
}

void end_program(int status) {
    close_all_streams();
    con::flush();
    _exit(status);
}

void fail(const std::string& message, const std::string& path) {
    con::line(message);
    sysrec::note(LOG_ERR, "%s %s%s", message.c_str(), sysrec::path(host_path(path)).c_str(), sysrec::ending().c_str());
    end_program(0);
}

volatile std::sig_atomic_t hangup = 0;

static void on_hangup(int sig) { hangup = sig; }

void catch_hangup() {
    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a read waiting on the caller must return
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A caller's Ctrl-C and Ctrl-\ on a terminal in cooked mode.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file size limit (a BBS may start doors under ulimit -f) must show as
    // a failed write, which the copy handles, not kill the door mid-file.
    signal(SIGXFSZ, SIG_IGN);
}

void startup() {
    // A launcher that closed 0, 1 or 2 would make the next file opened the
    // console: a caller's screen written into CDROM.MAP, say.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int n = ::open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            ::close(n);
        }
    }
    catch_hangup();
}

const char* signame(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case kCtrlC: return "the caller's Ctrl-C";
    case kStalled: return "a caller who read nothing";
    }
    return "a signal";
}

void standard_args(int argc, char** argv, const char* program, const char* help) {
    for (int i = 1; i < argc; ++i) {
        // -h is what a sysop tries first; it must never start a dialog.
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            con::out(help);
            end_program(0);
        }
        if (!std::strcmp(argv[i], "--version")) {
            con::line(std::string(program) + " " SHELF_VERSION);
            end_program(0);
        }
    }
}

std::string strf(const char* fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
    va_end(ap2);
    return s;
}

}  // namespace dos
