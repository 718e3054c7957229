// Paths of any bytes: they parse into clean components, and opening,
// searching or creating through them never reaches outside the drive.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "fuzz_util.h"
#include "host/hostcalls.h"

namespace {

// Both hold absolute paths with symlinks resolved once setup() has run, the form under() needs for
// its comparison.
std::string disc, dl;

// The last file the host layer opened, through its table of host calls.
int last_opened = -1;
// Directories opened with O_DIRECTORY on the way to a file are passed over, so last_opened keeps
// the descriptor of the file itself.
int opened_at(int dir, const char* name, int flags, mode_t mode) {
    int fd = ::openat(dir, name, flags, mode);
    if (fd >= 0 && !(flags & O_DIRECTORY)) last_opened = fd;
    return fd;
}

// disc/ holds the traps a crafted disc could hold; dl/ takes writes.
void setup() {
    const std::string& top = fz::scratch();
    disc = top + "/disc";
    dl = top + "/dl";
    // With set -e the first failing command ends the script and aborts the run, so no input meets
    // a half-built tree. PIPE has no writer: a plain blocking open of it for reading would hang.
    std::string script = "set -e; cd '" + top + "'; mkdir -p disc/GAMES/DEEP dl dosdevices;"
        " echo secret > outside.txt; echo readme > disc/README.TXT; echo foo > disc/GAMES/FOO.ZIP;"
        " echo long > 'disc/Long File Name.text'; echo hidden > disc/.secret;"
        " ln -s ../outside.txt disc/ESC.TXT; ln -s /etc/passwd disc/PASSWD; ln -s .. disc/GAMES/UP;"
        " ln -s ../../outside.txt disc/GAMES/DEEP/OUT; ln -s LOOP disc/LOOP; mkfifo disc/PIPE;"
        " ln -s ../disc dosdevices/d:; ln -s ../dl dosdevices/e:";
    if (std::system(script.c_str()) != 0) std::abort();
    dos::host.openat = opened_at;
    // /proc/self/fd gives resolved paths, so a scratch directory reached through a symlink would
    // otherwise fail every prefix test.
    char* r = realpath(disc.c_str(), nullptr);
    disc = r;
    std::free(r);
    r = realpath(dl.c_str(), nullptr);
    dl = r;
    std::free(r);
}

// The slash after the root matters: for /t/disc, /t/disc/A passes, while /t/disc2/A shares the
// prefix but fails. The root itself fails too.
bool under(const std::string& root, int fd) {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    if (n <= 0) return false;
    std::string p(buf, size_t(n));
    return p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

void empty_dl() {
    if (DIR* d = opendir(dl.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2])))
                unlink((dl + "/" + e->d_name).c_str());
        closedir(d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initializer runs setup() on the first input only; later inputs reuse the tree.
    static const bool ready = (setup(), true);
    (void)ready;
    std::string path(reinterpret_cast<const char*>(data), size);

    dos::DosPath p = dos::parse_path(path);
    FZ_CHECK(p.drive == 0 || (p.drive >= 'A' && p.drive <= 'Z'));
    for (const std::string& c : p.parts) {
        FZ_CHECK(!c.empty() && c != "." && c != "..");
        FZ_CHECK(c.find_first_of("\\/") == std::string::npos);
    }

    // If an open succeeds without passing through opened_at, the -1 stays and under() fails on it,
    // rather than checking a descriptor left from an earlier open.
    last_opened = -1;
    if (auto in = dos::fopen("D:\\" + path, "rb")) {
        FZ_CHECK(under(disc, last_opened));
        char buf[64];
        while (in->read(buf, sizeof buf) == sizeof buf) {
        }
    }

    dos::ffblk ff;
    for (int done = dos::findfirst("D:\\" + path + "\\*.*", &ff, dos::kAttrAll); !done; done = dos::findnext(&ff))
        FZ_CHECK(dos::is_83(ff.ff_name) || ff.ff_name == "." || ff.ff_name == "..");

    last_opened = -1;
    if (auto out = dos::fopen("E:\\" + path, "wb")) {
        // Checked before close(), while the descriptor still has its /proc entry.
        FZ_CHECK(under(dl, last_opened));
        out->write("x");
        FZ_CHECK(out->close());
        FZ_CHECK(dos::remove("E:\\" + path) == 0);
    }
    // Files left in dl would otherwise carry over into the next input's result.
    empty_dl();
    return 0;
}
