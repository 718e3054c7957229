// The door's steps: purge, listings, transfer, and the run that ties them.
#pragma once
#include <cstdint>
#include <string>

namespace door {

void purgearea();

void openlists();
void addentry(const std::string& name, uint64_t size);
void closelists();

// The four names a transfer never overwrites in the download directory.
bool reserved_name(const std::string& name);

// Where a copy grows in the download directory until it is whole. Hidden
// from DOS searches by its dot; one visit at a time holds the directory.
inline const std::string kPartName = ".shelfpull.part";

// The bytes copied; a failed copy ends the visit.
uint64_t copyfile(const std::string& source, const std::string& name);

// Ends the visit as an empty answer does: closing lines, a blank line, status 0.
[[noreturn]] void leave();

// Ends the visit on a failure: the caller's line, the record at err (text
// already safe for the log), the visit's totals, status 0.
[[noreturn]] void fail(const std::string& message, const std::string& record);

int run(int argc, char** argv);

}  // namespace door
