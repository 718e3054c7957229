// CDROM.MAP: header lines "*D:\DIR\" and, under each, the names of that
// directory's files.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace dos {
class Stream;
}

namespace map {

inline const std::string kMapName = "CDROM.MAP";  // in the door directory
// Beside it, hidden from DOS searches: the map's names sorted, so that a
// request costs the same whatever the map's size.
inline const std::string kIndexName = ".CDROM.MAP.index";

void putheader(dos::Stream& s, const std::string& dir);
void putname(dos::Stream& s, const std::string& name);

enum class Lookup { found, missing, no_map };
extern std::string hpath;  // directory of the last hit, ending in a backslash

// Looks `request` (upper case, no line end) up among the name lines of
// CDROM.MAP. The first match wins; its directory is the header above it.
// With `disc` (the drive letter of cdrom.cfg), only that drive's headers count.
Lookup maplookup(const std::string& request, char disc = 0);

// Every name of CDROM.MAP that a lookup could find, in one pass: `header`
// at each header the mapper writes (with `disc`, of that drive only), then
// `name` for each plain DOS name under it, with that header's directory,
// until it answers false. False when the map cannot be opened.
bool mapwalk(char disc, const std::function<void(const std::string& dir)>& header,
             const std::function<bool(const std::string& dir, std::string_view name)>& name);

// Writes the index of CDROM.MAP as it now is, stamped with its identity, so
// that a map edited or replaced since is read line by line instead. False
// when there is none: the map is not as the mapper writes maps, or writing
// failed (a door then reads the map itself).
bool putindex();

}  // namespace map
