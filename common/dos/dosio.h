// The DOS calls the programs make: directory search, delete and rename, the
// hold on a directory, the disc that holds a path, and the end of a run that
// failed, on top of whatever drive holds the path.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/attrib.h"
#include "host/hold.h"

namespace dos {

struct DosListing;

// ---- directory search ----
// What a search reports of each entry; the rest is the search's own. The
// block keeps what the search found until the next findfirst, so that a
// remove can name an entry as the search saw it.
struct ffblk {
    uint8_t ff_attrib = 0;
    std::string ff_name;
    uint64_t ff_fsize = 0;
    uint16_t ff_ftime = 0, ff_fdate = 0;  // as DOS packs them; 0 when not asked for or not known
    std::string_view ff_host;              // findall only: the host name behind ff_name

private:
    friend struct Search;
    std::shared_ptr<const DosListing> found_;  // the drive's own copy, not another
    size_t next_ = 0;
    int mask_ = 0;
    std::string pattern_;
};
int findfirst(const std::string& pattern, ffblk* blk, int attrib);
int findnext(ffblk* blk);
// The same search told entry by entry, as findnext would give them; a
// directory of a disc too big to hold then still comes whole. False when
// the directory cannot be searched.
// `with_dates` fills ff_fdate and ff_ftime, which findfirst leaves 0.
bool findall(const std::string& pattern, int attrib, const std::function<void(const ffblk&)>& f,
             bool with_dates = false);

// Which directory a path names, the same string for the same directory
// however the path reaches it; empty when it names none.
std::string dirid(const std::string& dir);

// DOS wildcard match of a name against one pattern component ("*.*" is everything).
bool wild_match(std::string_view pattern, std::string_view name);

// Lets go of every disc image and CD-ROM device opened so far; the next
// path on one opens it again. A door calls it before it waits for its
// caller: an open drive keeps its tray locked while the caller thinks.
void close_discs();

// ---- delete ----
int remove(const std::string& path);
// A name that the search `from` reported: the entry it named then, whatever
// has changed since.
int remove(const std::string& path, const ffblk& from);
// The hidden regular files of a directory that `ours` picks by name and
// that this process's user owns: what a program left under names of its
// own. A link, a directory, another user's file stay. How many went.
int remove_own_hidden(const std::string& dir, const std::function<bool(std::string_view)>& ours);
// Another name for the file `existing` in `to`'s place, in one directory:
// what was at `to` (a regular, writable file) goes when the new name is
// there. `part` is the hidden name it passes through. 0 on success.
int link(const std::string& existing, const std::string& to, const std::string& part);
// Whether the path's drive is a shelf of discs.
bool is_shelf(const std::string& path);
// Why a letter's drive cannot be read, naming its entry in dosdevices/:
// "D: is dosdevices/d: -> /srv/x.iso: Permission denied".
std::string drive_trouble(char letter);
// Where a shelf tells the lines of its file it skipped and the discs it
// cannot read, each once; nowhere until a program asks.
void on_shelf_warning(std::function<void(const std::string&)> tell);

// ---- one process at a time in a directory ----
// Freed when the object goes or the process ends, however it ends. While it
// is held, every path through the directory goes to the one that was locked.
class DirLock {
public:
    virtual ~DirLock() = default;
};
Locked lockdir(const std::string& dir, std::unique_ptr<DirLock>& held);

// Where a DOS or host path lies on the host, for the sysop's record.
std::string host_path(const std::string& path);

// The end of a run that failed: the message on the screen, the same message
// at err in the record with the host path of the file it concerns, status 0.
[[noreturn]] void fail(const std::string& message, const std::string& path);

// snprintf into a string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dos
