// What a drive keeps of the directories it read, so that a request does not
// read its directory again: each one's shown host names, for a lookup
// without regard to case, and its alias table. One rule for all of it:
// what was kept holds while the directory's version is the one it was read
// under (an unchanging medium's never changes; a directory whose volume
// cannot tell keeps nothing), and the drive's own change to a directory
// forgets it. Past a budget the directory used longest ago goes first; the
// newest stays whatever its size.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/drive.h"

namespace dos {

// The upper-cased form of a host name, hashed: what a lookup without regard
// to case compares, kept in 8 bytes a name.
uint64_t folded_hash(std::string_view h);

// A directory's shown host names end to end, each with its folded_hash,
// sorted by it: about 12 bytes a name beside the name itself.
struct FoldedNames {
    std::string blob;
    std::vector<std::pair<uint64_t, uint32_t>> by_hash;  // (folded_hash, where the name starts in blob)

    std::vector<uint32_t> unsure;  // where names start that are shown only if `shown` says so

    void add(std::string_view h, bool sure = true);
    void done();
    // Of the names that equal comp without regard to case and are shown,
    // the first in byte order.
    bool find(const std::string& comp, std::string& h, const std::function<bool(const std::string&)>& shown) const;
    // Whether exactly this name is kept: true when it is sure, false when
    // only a look tells whether it is shown; none when it is not kept.
    std::optional<bool> holds(std::string_view name) const;
    size_t bytes() const {
        return blob.size() + by_hash.size() * sizeof(by_hash[0]) + unsure.size() * sizeof(unsure[0]);
    }
};

class DirMemory {
public:
    struct Kept {
        std::string id, version;
        std::shared_ptr<const FoldedNames> names;
        std::shared_ptr<const DosListing> aliases;
    };
    // What is kept of directory `id` as it is at `version`, emptied when it
    // was kept at another; nullptr when the version is unknown (empty).
    Kept* at(const std::string& id, const std::string& version);
    // The same without keeping anything new: nullptr when nothing is kept of it at that version.
    const Kept* peek(const std::string& id, const std::string& version);
    bool empty() const { return dirs_.empty(); }
    // After something was kept: the oldest go while past the budget.
    void kept();
    void forget(const std::string& id);

private:
    std::list<Kept> dirs_;  // the newest first
};

}  // namespace dos
