// Writing and searching the disc map.
#include "discmap.h"

#include "dosio.h"

namespace map {

std::string hpath;
int notok = 1;

void putheader(dos::Stream& s, const std::string& dir) { s.write("*" + dir + "\n"); }
void putname(dos::Stream& s, const std::string& name) { s.write(name + "\n"); }

// A header the mapper writes: a drive, its root and a path ending in a separator.
static bool plain_header(const std::string& h) {
    return h.size() >= 3 && h[1] == ':' && h[2] == '\\' && h.back() == '\\' &&
           ((h[0] >= 'A' && h[0] <= 'Z') || (h[0] >= 'a' && h[0] <= 'z'));
}

// Longer lines are neither names nor headers the mapper writes; they are read
// past without being held, so a hostile map cannot grow the door.
constexpr size_t kMaxMapLine = 4096;

Lookup maplookup(const std::string& request) {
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
            have_dir = plain_header(dir);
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
