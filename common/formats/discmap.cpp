// Writing and searching the disc map.
#include "formats/discmap.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dos/dosio.h"

namespace map {

std::string hpath;

void putheader(dos::Stream& s, const std::string& dir) { s.write("*" + dir + "\n"); }
void putname(dos::Stream& s, const std::string& name) { s.write(name + "\n"); }

// A header the mapper writes: the disc's drive, its root, then 8.3 names each
// ending in a backslash. A hand-edited header that climbs with "..", names
// another drive (the BBS's own disk, say) or a host path holds no hits.
static bool plain_header(const std::string& h, char disc) {
    if (h.size() < 3 || h[1] != ':' || h[2] != '\\' || h.back() != '\\') return false;
    char d = dos::upper_letter(h[0]);
    if (d < 'A' || d > 'Z' || (disc && d != dos::upper_letter(disc))) return false;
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

// How many bytes of whole lines at the front of `b` can change nothing: they
// hold no "*" (no header), no CR but one right before a LF (each line is what
// it shows) and no line that is the request (no hit). A miss reads a big map
// mostly this way, in vector compares, instead of copying out every line.
static size_t idle_lines(std::string_view b, const std::string& r) {
    const char* p = b.data();
    const void* last = memrchr(p, '\n', b.size());
    if (!last) return 0;
    const size_t end = size_t(static_cast<const char*>(last) - p) + 1, n = r.size();
    const char r0 = r[0], rm = r[n / 2], rl = r[n - 1];
    // Whether a line that holds p[j] must be read.
    auto live = [&](size_t j) {
        if (p[j] == '*' || (p[j] == '\r' && p[j + 1] != '\n')) return true;
        return (j == 0 || p[j - 1] == '\n') && j + n < end && std::memcmp(p + j, r.data(), n) == 0 &&
               (p[j + n] == '\r' || p[j + n] == '\n');
    };
    for (size_t j = 0; j < end;) {
        if (j > 0 && j + 32 + n <= end) {
            // A quick test of 32 places at once that passes whatever `live` would.
            unsigned char maybe = 0;
            for (size_t k = j; k < j + 32; ++k)
                maybe |= (p[k] == '*') | ((p[k] == '\r') & (p[k + 1] != '\n')) |
                         ((p[k - 1] == '\n') & (p[k] == r0) & (p[k + n / 2] == rm) & (p[k + n - 1] == rl) &
                          ((p[k + n] == '\r') | (p[k + n] == '\n')));
            if (!maybe) {
                j += 32;
                continue;
            }
        }
        for (size_t stop = std::min(end, j + 32); j < stop; ++j) {
            if (!live(j)) continue;
            const void* lf = memrchr(p, '\n', j);
            return lf ? size_t(static_cast<const char*>(lf) - p) + 1 : 0;
        }
    }
    return end;
}

Lookup maplookup(const std::string& request, char disc) {
    bool found = false;
    auto f = dos::fopen(kMapName, "rt");
    if (!f) return Lookup::no_map;
    // Only a plain DOS name can be a hit: a request equal to a header or to
    // a path-like line of a hand-edited map never is.
    bool wanted = dos::is_83(request) && request == dos::upcased(request);
    std::string line, dir;
    bool have_dir = false, cut = false;
    while (wanted) {
        std::string_view ahead = f->buffered();
        if (ahead.empty()) break;
        if (size_t idle = idle_lines(ahead, request)) {
            f->consume(idle);
            continue;
        }
        if (!f->getline(line, kMaxMapLine, nullptr, &cut)) break;
        if (cut) {
            if (!line.empty() && line[0] == '*') have_dir = false;
            continue;
        }
        if (!line.empty() && line[0] == '*') {
            dir.assign(line, 1);
            have_dir = plain_header(dir, disc);
        } else if (have_dir && line == request) {
            found = true;
            break;
        }
    }
    f->close();
    if (!found) return Lookup::missing;
    hpath = dir;
    return Lookup::found;
}

}  // namespace map
