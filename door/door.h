// The door's steps: purge, listings, transfer, and the run that ties them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace door {

void purgearea();

void openlists();
void addentry(const std::string& name, uint64_t size);
void closelists();

// The names the purge keeps in the download directory: the sysop's.
inline const std::string kKeptNames[] = {"README.TXT", "DESCRIPT.ZIP"};
// The listings the door writes there.
inline const std::string kListingNames[] = {"FILES.CBS", "FILES.BBS"};
// The four names a transfer never overwrites in the download directory.
bool reserved_name(const std::string& name);

// The hidden name a copy may pass through on its way to its own, and what
// a door killed mid-copy may leave for the next purge.
inline const std::string kPartName = ".shelfpull.part";

// The bytes copied; none when a download limit refused the file (the
// caller is told so, and refused_by names the limit for the record). A
// failed copy ends the visit, and so does the caller's time running out.
std::optional<uint64_t> copyfile(const std::string& source, const std::string& name);
extern std::string refused_by;

// The caller's time left has run out: the line that says so, then as leave().
[[noreturn]] void out_of_time();

// Ends the visit as an empty answer does: closing lines, a blank line, status
// 0, with `why` as its end record (a plain end when empty).
[[noreturn]] void leave(const std::string& why = "");

int run(int argc, char** argv);

}  // namespace door
