// Writing and searching the disc map.
#include "formats/discmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/dosname.h"
#include "dos/dospath.h"
#include "dos/stream.h"
#include "host/scratch.h"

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

bool mapwalk(char disc, const std::function<void(const std::string& dir)>& header,
             const std::function<bool(const std::string& dir, std::string_view name)>& name) {
    auto f = dos::fopen(kMapName, "rt");
    if (!f) return false;
    std::string line, dir;
    bool have_dir = false, go_on = true;
    // One line as getline gives it: false once `name` has had enough.
    auto take = [&](std::string_view l, bool cut) {
        if (!l.empty() && l[0] == '*') {
            dir.assign(l.substr(1));
            have_dir = !cut && plain_header(dir, disc);
            if (have_dir && header) header(dir);
            return true;
        }
        bool plain = have_dir && !cut && dos::is_83(l) &&
                     std::none_of(l.begin(), l.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        return !plain || name(dir, l);
    };
    while (go_on) {
        // Whole lines are taken where they lie in the buffer; one that runs
        // past it, holds a CR of its own or is too long goes through getline.
        std::string_view b = f->buffered();
        if (b.empty()) break;
        size_t lf = b.find('\n');
        std::string_view l = b.substr(0, lf);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (lf != std::string_view::npos && lf <= kMaxMapLine && l.find('\r') == std::string_view::npos) {
            go_on = take(l, false);
            f->consume(lf + 1);
            continue;
        }
        bool cut = false;
        if (!f->getline(line, kMaxMapLine, nullptr, &cut)) break;
        go_on = take(line, cut);
    }
    f->close();
    return true;
}


// ---- the index ----
//
// Entries of 16 bytes (a name NUL-padded to 12, and where its directory lies
// among the headers), in buckets by a hash of the name, each bucket sorted
// by name; then the headers' directories, each ended by a LF; then the
// trailer: where each bucket starts, the bucket count, where the headers
// lie, the drive letter of every plain header, the map's identity, a mark.
// Only a map as the mapper writes it is indexed: every line ends in CR LF,
// no other CR and no byte 26, no line past kMaxMapLine, and every plain
// header of one drive. For such a map the first line of a name under a
// plain header is the one a reading from the top would find.
namespace {

constexpr char kIndexMark[16] = "shelf map idx 1";
constexpr size_t kStampBytes = 128;
// Entries of a bucket, held at once while it is sorted, and entries held
// before they go to the scratch file: the mapper stays small.
constexpr size_t kBucketEntries = 32 * 1024;
constexpr size_t kSpillEntries = 32 * 1024;
constexpr size_t kDirBlock = 64 * 1024;

// The map that had no index beside it: an index is only ever written for a
// map just written, so while that map stands none comes.
std::string no_index_for;

struct IndexEntry {
    char name[12];
    uint32_t dir;  // offset of its header's directory among the headers
};
static_assert(sizeof(IndexEntry) == 16);

struct Trailer {
    uint64_t buckets = 0, dirs_at = 0, dirs_bytes = 0;
    char letter = 0;
    char stamp[kStampBytes] = {};
    char mark[16] = {};
};

// A padded name as two numbers that order as its bytes do.
std::pair<uint64_t, uint32_t> name_key(const char (&n)[12]) {
    uint64_t hi;
    uint32_t lo;
    std::memcpy(&hi, n, sizeof hi);
    std::memcpy(&lo, n + sizeof hi, sizeof lo);
    if constexpr (std::endian::native == std::endian::little) {
        hi = __builtin_bswap64(hi);
        lo = __builtin_bswap32(lo);
    }
    return {hi, lo};
}

uint64_t name_hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// Each name line that can be a hit, with its header's offset among the
// headers; `dir` is told each header's directory. False when the map is not
// one the index can stand for.
bool each_line(dos::Stream& f, char& letter, const std::function<void(std::string_view, uint32_t)>& name,
               const std::function<void(std::string_view)>& dir) {
    uint64_t dirs = 0;
    bool have_dir = false;
    uint32_t dir_at = 0;
    std::string carry;
    for (;;) {
        std::string_view b = f.buffered();
        if (b.empty()) break;
        size_t used = 0;
        for (;;) {
            size_t lf = b.find('\n', used);
            if (lf == std::string_view::npos) break;
            std::string_view line;
            if (!carry.empty()) {
                carry.append(b.substr(used, lf - used));
                line = carry;
            } else {
                line = b.substr(used, lf - used);
            }
            used = lf + 1;
            if (line.size() > kMaxMapLine || line.empty() || line.back() != '\r') return false;
            line.remove_suffix(1);
            if (line.find('\r') != std::string_view::npos || line.find('\x1a') != std::string_view::npos) return false;
            if (!line.empty() && line[0] == '*') {
                std::string d(line.substr(1));
                have_dir = plain_header(d, 0);
                if (have_dir) {
                    char l = dos::upper_letter(d[0]);
                    if (letter && l != letter) return false;
                    letter = l;
                }
                if (dirs > UINT32_MAX - d.size() - 1) return false;
                dir_at = uint32_t(dirs);
                dirs += d.size() + 1;
                dir(d);
            } else if (have_dir && line.size() <= 12 && dos::is_83(line) && line == dos::upcased(line)) {
                name(line, dir_at);
            }
            carry.clear();
        }
        if (used < b.size()) {
            carry.append(b.substr(used));
            if (carry.size() > kMaxMapLine + 2) return false;
        }
        f.consume(b.size());
    }
    return carry.empty() && !f.error();
}

}  // namespace

bool putindex() {
    auto map = dos::fopen(kMapName, "rb");
    if (!map) return false;
    const std::string stamp = map->identity();
    if (stamp.empty() || stamp.size() >= kStampBytes) return false;
    // One pass puts the names in their buckets and keeps the headers. A name
    // line takes at least 3 bytes, so buckets sized by the map's bytes never
    // hold more names than the mapper sorts at once.
    const uint64_t most_names = map->size_hint() / 3;
    const uint64_t buckets = std::max<uint64_t>(1, (most_names + kBucketEntries - 1) / kBucketEntries);
    no_index_for.clear();
    auto out = dos::Replacement::open(kIndexName, "wb", kIndexName + ".part");
    if (!out) return false;

    // Each name with its bucket and its place in the map: of one name the
    // first line wins.
    struct Placed {
        IndexEntry e;
        uint32_t bucket;
        uint32_t seq;
    };
    static_assert(sizeof(Placed) == 24);
    // What would pass the mapper's memory goes to a scratch file, sorted by
    // bucket, as one piece of each bucket it holds.
    struct Piece {
        uint64_t at;
        uint32_t bucket, count;
    };
    std::vector<Placed> held;
    held.reserve(kSpillEntries);
    std::vector<Piece> pieces;
    std::unique_ptr<dos::Scratch> disk;
    // By bucket, then name, then place: of each name only its first place
    // is kept, so a map that names one file on every disc stays small.
    auto first = [](const Placed& a, const Placed& b) {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        auto [a0, a1] = name_key(a.e.name);
        auto [b0, b1] = name_key(b.e.name);
        if (a0 != b0) return a0 < b0;
        return a1 != b1 ? a1 < b1 : a.seq < b.seq;
    };
    auto same = [](const Placed& a, const Placed& b) {
        return a.bucket == b.bucket && std::memcmp(a.e.name, b.e.name, sizeof a.e.name) == 0;
    };
    // Grouped by bucket first, in place (each entry swapped into its
    // bucket's range), so that each sort is of one bucket's names.
    auto compact = [&](std::vector<Placed>& v) {
        if (std::any_of(v.begin(), v.end(), [&](const Placed& p) { return p.bucket != v[0].bucket; })) {
            std::vector<size_t> next(buckets + 1, 0);
            for (const Placed& p : v) ++next[p.bucket + 1];
            for (uint64_t g = 0; g < buckets; ++g) next[g + 1] += next[g];
            std::vector<size_t> end(next.begin() + 1, next.end());
            for (uint64_t g = 0; g < buckets; ++g)
                while (next[g] < end[g]) {
                    const uint32_t b = v[next[g]].bucket;
                    if (b == g)
                        ++next[g];
                    else
                        std::swap(v[next[g]], v[next[b]++]);
                }
        }
        for (auto from = v.begin(); from != v.end();) {
            auto to = std::find_if(from, v.end(), [&](const Placed& p) { return p.bucket != from->bucket; });
            std::sort(from, to, first);
            from = to;
        }
        v.erase(std::unique(v.begin(), v.end(), same), v.end());
    };
    auto spill = [&] {
        if (!disk && !(disk = dos::Scratch::open())) return false;
        compact(held);
        for (size_t k = 0; k < held.size();) {
            size_t e = k;
            while (e < held.size() && held[e].bucket == held[k].bucket) ++e;
            pieces.push_back({disk->size() + k * sizeof(Placed), held[k].bucket, uint32_t(e - k)});
            k = e;
        }
        if (!disk->append(held.data(), held.size() * sizeof(Placed))) return false;
        held.clear();
        return true;
    };
    // The headers' directories go after the names in the index: held, and
    // past a block put on the scratch file too.
    std::string dirs;
    std::vector<uint64_t> dir_pieces;  // where each block lies; kDirBlock bytes or the rest
    std::vector<uint64_t> dir_sizes;
    uint64_t dir_bytes = 0;
    auto spill_dirs = [&] {
        if (!disk && !(disk = dos::Scratch::open())) return false;
        dir_pieces.push_back(disk->size());
        dir_sizes.push_back(dirs.size());
        if (!disk->append(dirs.data(), dirs.size())) return false;
        dirs.clear();
        return true;
    };
    char letter = 0;
    {
        uint32_t seq = 0;
        bool spilled_ok = true;
        bool ok = each_line(*map, letter, [&](std::string_view n, uint32_t d) {
            Placed p{};
            std::memcpy(p.e.name, n.data(), n.size());
            p.e.dir = d;
            p.bucket = uint32_t(name_hash(n) % buckets);
            p.seq = seq++;
            held.push_back(p);
            if (held.size() >= kSpillEntries && spilled_ok) spilled_ok = spill();
        }, [&](std::string_view d) {
            dirs.append(d);
            dirs += '\n';
            dir_bytes += d.size() + 1;
            if (dirs.size() >= kDirBlock && spilled_ok) spilled_ok = spill_dirs();
        });
        if (!ok || !spilled_ok || uint64_t(seq) > most_names) return false;
        map->close();
    }
    // What is still held, by bucket, as the pieces are.
    compact(held);
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.bucket != b.bucket ? a.bucket < b.bucket : a.at < b.at;
    });
    std::vector<uint64_t> starts{0};
    std::vector<Placed> bucket;
    std::vector<IndexEntry> entries;
    size_t next_piece = 0, next_held = 0;
    for (uint64_t g = 0; g < buckets; ++g) {
        bucket.clear();
        for (; next_piece < pieces.size() && pieces[next_piece].bucket == g; ++next_piece) {
            const Piece& pc = pieces[next_piece];
            size_t at = bucket.size();
            bucket.resize(at + pc.count);
            if (!disk->read_at(bucket.data() + at, pc.count * sizeof(Placed), pc.at)) return false;
            if (bucket.size() >= 2 * kBucketEntries) compact(bucket);
        }
        for (; next_held < held.size() && held[next_held].bucket == g; ++next_held) bucket.push_back(held[next_held]);
        compact(bucket);
        entries.clear();
        for (const Placed& p : bucket) entries.push_back(p.e);
        if (!entries.empty() && !out->stream().write(std::string_view(reinterpret_cast<const char*>(entries.data()),
                                                                        entries.size() * sizeof(IndexEntry))))
            return false;
        starts.push_back(starts.back() + entries.size());
    }
    std::vector<Placed>().swap(held);
    std::vector<Placed>().swap(bucket);
    std::vector<IndexEntry>().swap(entries);
    std::string piece;
    for (size_t k = 0; k < dir_pieces.size(); ++k) {
        piece.resize(size_t(dir_sizes[k]));
        if (!disk->read_at(piece.data(), piece.size(), dir_pieces[k]) || !out->stream().write(piece)) return false;
    }
    if (!out->stream().write(dirs)) return false;
    disk.reset();
    Trailer t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);  // its padding too: the file is the same every time
    t.buckets = buckets;
    t.dirs_at = starts.back() * sizeof(IndexEntry);
    t.dirs_bytes = dir_bytes;
    t.letter = letter;
    stamp.copy(t.stamp, sizeof t.stamp - 1);
    std::memcpy(t.mark, kIndexMark, sizeof t.mark);
    std::string tail(reinterpret_cast<const char*>(starts.data()), starts.size() * sizeof(uint64_t));
    tail.append(reinterpret_cast<const char*>(&t), sizeof t);
    return out->stream().write(tail) && out->commit();
}

namespace {

enum class Indexed { hit, miss, unknown };


// The map and its index as the last lookup left them: a visit's next
// request looks at them, not for them, while they stay the same files.
// Never destroyed: the streams outlive every other static, and the process's
// end closes them.
std::unique_ptr<dos::Stream>& held_map = *new std::unique_ptr<dos::Stream>;
std::unique_ptr<dos::Stream>& held_index = *new std::unique_ptr<dos::Stream>;

// The stream goes back to where it is held when the lookup is done with it.
struct Hold {
    std::unique_ptr<dos::Stream>& f;
    std::unique_ptr<dos::Stream>& at;
    ~Hold() { at = std::move(f); }
};

// The request looked up in the index, when it stands for this very map.
Indexed indexed(const std::string& request, char disc, const std::string& stamp) {
    if (stamp.empty() || stamp.size() >= kStampBytes || stamp == no_index_for) return Indexed::unknown;
    auto f = dos::reopen(std::move(held_index), kIndexName, "rb");
    if (!f) {
        no_index_for = stamp;
        return Indexed::unknown;
    }
    Hold hold{f, held_index};
    const uint64_t size = f->size_hint();
    Trailer t;
    if (size < sizeof t || !f->read_all_at(&t, sizeof t, size - sizeof t) ||
        std::memcmp(t.mark, kIndexMark, sizeof t.mark) != 0 || std::string(t.stamp, strnlen(t.stamp, sizeof t.stamp)) != stamp)
        return Indexed::unknown;
    // Of a map whose headers name another drive, the door's lookup holds no hit.
    if (disc && t.letter && dos::upper_letter(disc) != t.letter) return Indexed::unknown;
    const uint64_t entries = t.dirs_at / sizeof(IndexEntry);
    if (t.buckets == 0 || t.buckets > size / sizeof(uint64_t) || t.dirs_at % sizeof(IndexEntry) != 0 ||
        t.dirs_at + t.dirs_bytes + (t.buckets + 1) * sizeof(uint64_t) + sizeof t != size)
        return Indexed::unknown;
    const uint64_t g = name_hash(request) % t.buckets;
    uint64_t range[2];
    if (!f->read_all_at(range, sizeof range, t.dirs_at + t.dirs_bytes + g * sizeof(uint64_t)) || range[0] > range[1] ||
        range[1] > entries)
        return Indexed::unknown;
    char want[12] = {};
    request.copy(want, sizeof want);
    IndexEntry e;
    uint64_t lo = range[0], hi = range[1];
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (!f->read_all_at(&e, sizeof e, mid * sizeof e)) return Indexed::unknown;
        int c = std::memcmp(e.name, want, sizeof want);
        if (c == 0) {
            if (e.dir >= t.dirs_bytes) return Indexed::unknown;
            char d[kMaxMapLine + 1];
            size_t n = size_t(std::min<uint64_t>(sizeof d, t.dirs_bytes - e.dir));
            if (!f->read_all_at(d, n, t.dirs_at + e.dir)) return Indexed::unknown;
            const char* lf = static_cast<const char*>(std::memchr(d, '\n', n));
            if (!lf) return Indexed::unknown;
            hpath.assign(d, size_t(lf - d));
            return Indexed::hit;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return Indexed::miss;
}

// The names of the map held whole, each name's first place: what its index
// would hold, in memory, for the map of this identity.
struct HeldNames {
    std::string stamp;
    bool usable = false;
    char letter = 0;
    std::unordered_map<std::string, uint32_t> first;  // name -> where its directory starts in dirs
    std::string dirs;
} held_names_of;

Indexed held_names(dos::Stream& f, const std::string& request, char disc) {
    HeldNames& h = held_names_of;
    const std::string stamp = f.identity();
    if (stamp.empty()) return Indexed::unknown;
    // The names go with the stream held: a map opened afresh is read afresh.
    if (h.stamp != stamp || f.untouched()) {
        h = HeldNames{};
        h.stamp = stamp;
        if (!f.untouched() && !f.rewind()) return Indexed::unknown;
        h.usable = each_line(f, h.letter, [&](std::string_view n, uint32_t d) { h.first.emplace(n, d); },
                             [&](std::string_view d) {
                                 h.dirs.append(d);
                                 h.dirs += '\n';
                             });
        // Read whole, or read from the top as any other map.
        if (!f.rewind()) h.usable = false;
        if (!h.usable) h.first.clear(), h.dirs.clear();
    }
    if (!h.usable || (disc && h.letter && dos::upper_letter(disc) != h.letter)) return Indexed::unknown;
    auto it = h.first.find(request);
    if (it == h.first.end()) return Indexed::miss;
    hpath.assign(h.dirs, it->second, h.dirs.find('\n', it->second) - it->second);
    return Indexed::hit;
}

}  // namespace

Lookup maplookup(const std::string& request, char disc) {
    bool found = false;
    auto f = dos::reopen(std::move(held_map), kMapName, "rt");
    if (!f) return Lookup::no_map;
    Hold hold{f, held_map};
    // Only a plain DOS name can be a hit: a request equal to a header or to
    // a path-like line of a hand-edited map never is.
    bool wanted = dos::is_83(request) && request == dos::upcased(request);
    if (wanted) {
        // A map held whole is its own index; a bigger one has one beside it.
        Indexed i = f->fits() ? held_names(*f, request, disc) : indexed(request, disc, f->identity());
        if (i != Indexed::unknown) return i == Indexed::hit ? Lookup::found : Lookup::missing;
    }
    // From the top, as the map is read without an index.
    if (!f->untouched() && !f->rewind()) {
        f = dos::fopen(kMapName, "rt");
        if (!f) return Lookup::no_map;
    }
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
    if (!found) return Lookup::missing;
    hpath = dir;
    return Lookup::found;
}

}  // namespace map
