// CDROM.MAP: header lines "*D:\DIR\" and, under each, the names of that
// directory's files.
#pragma once
#include <string>

namespace dos {
class Stream;
}

namespace map {

inline const std::string kMapName = "CDROM.MAP";  // in the door directory

void putheader(dos::Stream& s, const std::string& dir);
void putname(dos::Stream& s, const std::string& name);

enum class Lookup { found, missing, no_map };
extern std::string hpath;  // directory of the last hit, ending in a backslash

// Looks `request` (upper case, no line end) up among the name lines of
// CDROM.MAP. The first match wins; its directory is the header above it.
// With `disc` (the drive letter of cdrom.cfg), only that drive's headers count.
Lookup maplookup(const std::string& request, char disc = 0);

}  // namespace map
