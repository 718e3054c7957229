// What the programs call: directory search, delete, the hold on a directory,
// streams, the console and a program's start and end, with DOS behaviour on
// top of whatever drive holds the path.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/console.h"
#include "dos/dosname.h"
#include "dos/drive.h"
#include "host/program.h"
#include "dos/stream.h"

namespace dos {

// ---- directory search ----
struct ffblk {
    uint8_t ff_attrib = 0;
    std::string ff_name;
    uint64_t ff_fsize = 0;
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
bool findall(const std::string& pattern, int attrib, const std::function<void(const ffblk&)>& f);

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
// A name that `from` returned: the entry it named then, whatever has changed since.
int remove(const std::string& path, const DosListing& from);
// Whether the path's drive is a shelf of discs.
bool is_shelf(const std::string& path);

// ---- one process at a time in a directory ----
// Freed when the object goes or the process ends, however it ends. While it
// is held, every path through the directory goes to the one that was locked.
class DirLock {
public:
    DirLock(Drive* d, Components dir) : drive_(d), dir_(std::move(dir)) {}
    ~DirLock() { drive_->unlock(dir_); }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    Drive* drive_;
    Components dir_;
};
Locked lockdir(const std::string& dir, std::unique_ptr<DirLock>& held);

// Where a DOS or host path lies on the host, for the sysop's record.
std::string host_path(const std::string& path);

// snprintf into a string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dos
