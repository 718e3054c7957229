// The disc walk behind shelfscan: the root, its subdirectories and theirs,
// written to CDROM.MAP. The directory search comes in through EntrySource so
// that entries the host never produces (a volume label, 0x11 directories,
// more than 200 subdirectories) can be fed to it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "dos/dosio.h"
#include "dos/stream.h"

namespace mapper {

// The root and each first-level directory keep at most this many subdirectories.
constexpr size_t kMaxDirs = 200;

// One directory search at a time, as findfirst/findnext give it: 0 with an
// entry in the block, non-zero when none is left.
class EntrySource {
public:
    virtual ~EntrySource() = default;
    virtual int findfirst(const std::string& pattern, dos::ffblk* blk, int attrib) = 0;
    virtual int findnext(dos::ffblk* blk) = 0;
    // A drive whose root holds one directory per disc.
    virtual bool shelf(const std::string& /*diskpath*/) { return false; }
    // The whole search, entry by entry; false when nothing could be searched.
    virtual bool each(const std::string& pattern, int attrib, const std::function<void(const dos::ffblk&)>& f) {
        dos::ffblk ff;
        int r = findfirst(pattern, &ff, attrib);
        for (; r == 0; r = findnext(&ff)) f(ff);
        return true;
    }
    // Which directory `dir` is ("D:\GAMES\"), the same for the same
    // directory however reached; empty when the source cannot tell.
    virtual std::string dirid(const std::string& /*dir*/) { return ""; }
};

// The drives of dosdevices/, through the host layer.
EntrySource& host_entries();

// Writes the map of the disc whose root is diskpath (D:\) to `map`; on a
// shelf, the root's header and then each disc's map. False, with the map
// unfinished, when the root cannot be searched.
bool mapdisc(dos::Stream& map, EntrySource& src, const std::string& diskpath);

// The whole run: banner, cdrom.cfg, CDROM.MAP. Ends the program on a failure
// or a signal, with the map that was in place kept.
void walkdisc(EntrySource& src);

}  // namespace mapper
