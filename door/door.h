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

void copyfile(const std::string& source, const std::string& name);

// Ends the visit as an empty answer does: closing lines, a blank line, status 0.
[[noreturn]] void leave();

int run(int argc, char** argv);

}  // namespace door
