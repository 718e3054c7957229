// The names and alias tables a drive keeps, and the one rule they go by.
#include "dos/dir_memory.h"

#include <algorithm>

namespace dos {

namespace {

// Finds names through an index of hashes sorted over one blob of text, and holds such tables in a
// list ordered by last use. FoldedNames is filled by add and must be sorted by done before find or
// holds, which bisect it. DirMemory hands out entries to be filled in place; kept then measures
// the list from the front and cuts its tail.
constexpr size_t kBudget = 2 * 1024 * 1024;

size_t bytes_of(const DirMemory::Kept& k) {
    size_t n = k.names ? k.names->bytes() : 0;
    if (k.aliases) n += k.aliases->items.size() * sizeof(DosListing::Item) + k.aliases->host_names.size();
    return n;
}

}  // namespace

uint64_t folded_hash(std::string_view h) {
    uint64_t x = 1469598103934665603ull;
    for (char c : h) x = (x ^ static_cast<unsigned char>(upper(c))) * 1099511628211ull;
    return x;
}

// Offsets only grow as the blob does, so unsure is already ascending for the binary searches; the
// NUL ends each name for reads by offset.
void FoldedNames::add(std::string_view h, bool sure) {
    if (!sure) unsure.push_back(uint32_t(blob.size()));
    by_hash.push_back({folded_hash(h), uint32_t(blob.size())});
    blob.append(h);
    blob += '\0';
}

void FoldedNames::done() { std::sort(by_hash.begin(), by_hash.end()); }

bool FoldedNames::find(const std::string& comp, std::string& h,
                       const std::function<bool(const std::string&)>& shown) const {
    const uint64_t x = folded_hash(comp);
    // Offset 0 sorts before any other with this hash, so the search lands on the first of its run.
    auto it = std::lower_bound(by_hash.begin(), by_hash.end(), std::make_pair(x, uint32_t(0)));
    std::vector<std::pair<std::string_view, uint32_t>> equal;
    for (; it != by_hash.end() && it->first == x; ++it) {
        std::string_view n = blob.c_str() + it->second;
        // Different names can share a hash, so the text decides.
        if (iequal(n, comp)) equal.push_back({n, it->second});
    }
    std::sort(equal.begin(), equal.end());
    // Only the names that may win are looked at, in the order they would.
    for (const auto& [n, at] : equal) {
        h = n;
        if (!std::binary_search(unsure.begin(), unsure.end(), at) || shown(h)) return true;
    }
    h.clear();
    return false;
}

// The hash ignores case but the comparison does not: with "Readme" kept, "README" gives none.
std::optional<bool> FoldedNames::holds(std::string_view name) const {
    const uint64_t x = folded_hash(name);
    for (auto it = std::lower_bound(by_hash.begin(), by_hash.end(), std::make_pair(x, uint32_t(0)));
         it != by_hash.end() && it->first == x; ++it)
        if (name == blob.c_str() + it->second) return !std::binary_search(unsure.begin(), unsure.end(), it->second);
    return std::nullopt;
}

DirMemory::Kept* DirMemory::at(const std::string& id, const std::string& version) {
    if (version.empty() || id.empty()) return nullptr;
    auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const Kept& k) { return k.id == id; });
    if (it == dirs_.end()) {
        dirs_.push_front({id, version, nullptr, nullptr});
    } else {
        // Splicing relinks the node without moving it, so pointers to entries stay valid until
        // their entry is erased.
        dirs_.splice(dirs_.begin(), dirs_, it);
        if (it->version != version) *it = {id, version, nullptr, nullptr};
    }
    return &dirs_.front();
}

const DirMemory::Kept* DirMemory::peek(const std::string& id, const std::string& version) {
    if (version.empty() || id.empty()) return nullptr;
    auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const Kept& k) { return k.id == id; });
    if (it == dirs_.end() || it->version != version) return nullptr;
    dirs_.splice(dirs_.begin(), dirs_, it);  // used now: the last to go
    return &dirs_.front();
}

void DirMemory::kept() {
    size_t total = 0;
    for (auto it = dirs_.begin(); it != dirs_.end(); ++it) {
        total += bytes_of(*it);
        // With entries of 1, 0.5, 1 and 0.1 MB, the third passes the budget and the fourth goes
        // with it.
        if (it != dirs_.begin() && total > kBudget) {
            dirs_.erase(it, dirs_.end());
            return;
        }
    }
}

void DirMemory::forget(const std::string& id) {
    dirs_.remove_if([&](const Kept& k) { return k.id == id; });
}

}  // namespace dos
