// Writing and searching the disc map.
#include "discmap.h"

#include <string_view>

#include "dosio.h"

namespace map {

std::string hpath;
int notok = 1;

void putheader(dos::Stream& s, const std::string& dir) { s.write("*" + dir + "\n"); }
void putname(dos::Stream& s, const std::string& name) { s.write(name + "\n"); }

// A header the mapper writes: the disc's drive, its root, then 8.3 names each
// ending in a backslash. A hand-edited header that climbs with "..", names
// another drive (the BBS's own disk, say) or a host path holds no hits.
static bool plain_header(const std::string& h, char disc) {
    if (h.size() < 3 || h[1] != ':' || h[2] != '\\' || h.back() != '\\') return false;
    char d = static_cast<char>(h[0] & ~0x20);
    if (d < 'A' || d > 'Z' || (disc && d != static_cast<char>(disc & ~0x20))) return false;
    for (size_t i = 3; i < h.size();) {
        size_t j = h.find('\\', i);
        if (!dos::is_83(std::string_view(h).substr(i, j - i))) return false;
        i = j + 1;
    }
    return true;
}

// Longer lines are neither names nor headers the mapper writes; they are read
// past without being held, so a hostile map cannot grow the door.
constexpr size_t kMaxMapLine = 4096;

Lookup maplookup(const std::string& request, char disc) {
    notok = 1;
    auto f = dos::fopen("CDROM.MAP", "rt");
    if (!f) return Lookup::no_map;
    // Only a plain DOS name can be a hit: a request equal to a header or to
    // a path-like line of a hand-edited map never is.
    bool wanted = dos::is_83(request) && request == dos::upcased(request);
    std::string line, dir;
    bool have_dir = false, cut = false;
    while (wanted && f->getline(line, kMaxMapLine, nullptr, &cut)) {
        if (cut) {
            if (!line.empty() && line[0] == '*') have_dir = false;
            continue;
        }
        if (!line.empty() && line[0] == '*') {
            dir.assign(line, 1);
            have_dir = plain_header(dir, disc);
        } else if (have_dir && line == request) {
            notok = 0;
            break;
        }
    }
    f->close();
    if (notok) return Lookup::missing;
    hpath = dir;
    return Lookup::found;
}

}  // namespace map
