// A directory as DOS lists it: which entries are shown, their attributes
// and DOS names, in DOS name order.
#include <algorithm>

#include "dos/drive.h"

namespace dos {

// A host name DOS programs may see in a listing.
bool dos_visible(std::string_view h) { return !h.empty() && !is_hidden(h) && h.find('\0') == std::string_view::npos; }

uint8_t attr_of(const VolumeEntry& e) {
    if (e.dir) return kAttrDir;
    return e.read_only ? kAttrArchive | kAttrReadOnly : kAttrArchive;
}

std::shared_ptr<const DosListing> read_listing(VolumeDir& d, bool root, size_t budget, bool* too_big, bool dates) {
    bool over = false;
    auto l = std::make_shared<DosListing>();
    // Entries come in chunks, so that the vector of a big directory is
    // never copied while it grows; or straight into place when the
    // volume knows their number.
    constexpr size_t kItemsPerChunk = 4096;
    std::vector<std::vector<DosListing::Item>> chunks;
    size_t count = 0, name_bytes = 0;
    const size_t hint = d.count_hint(name_bytes);
    const size_t first = root ? 0 : 2;
    if (hint && hint * sizeof(DosListing::Item) + name_bytes > budget) {
        if (too_big) *too_big = true;
        return nullptr;
    }
    if (hint) {
        l->items.reserve(first + hint);
        l->items.resize(first);
        l->host_names.reserve(name_bytes + 8);
    }
    bool ok = d.list([&](std::string_view h, const VolumeEntry& e) {
        if (!dos_visible(h) || over) return;
        if ((count + 1) * sizeof(DosListing::Item) + l->host_names.size() + h.size() > budget) {
            over = true;
            chunks.clear();
            std::string().swap(l->host_names);
            return;
        }
        if (!hint && (chunks.empty() || chunks.back().size() == kItemsPerChunk)) {
            chunks.emplace_back();
            chunks.back().reserve(kItemsPerChunk);
        }
        DosListing::Item it;
        it.host_at = uint32_t(l->host_names.size());
        it.attr = attr_of(e);
        it.set_size(e.dir ? 0 : e.size);
        if (dates && !e.dir) l->dates.emplace_back(it.host_at, e.date);
        l->host_names.append(h);
        l->host_names += '\0';
        if (hint)
            l->items.push_back(it);
        else
            chunks.back().push_back(it);
        ++count;
    }, true);
    if (over && too_big) *too_big = true;
    if (!ok || over) return nullptr;
    if (!hint) {
        l->items.reserve(first + count);
        l->items.resize(first);
    }
    if (!root) {
        int k = 0;
        for (const char* dot : {".", ".."}) {
            DosListing::Item& it = l->items[k++];
            it.attr = kAttrDir;
            it.host_at = uint32_t(l->host_names.size());
            l->host_names.append(dot);
            l->host_names += '\0';
            std::memcpy(it.dos, dot, std::strlen(dot));
        }
    }
    for (auto& c : chunks) {
        l->items.insert(l->items.end(), c.begin(), c.end());
        std::vector<DosListing::Item>().swap(c);
    }
    struct Table : NameTable {
        DosListing& l;
        size_t first;
        Table(DosListing& ls, size_t f) : l(ls), first(f) {}
        size_t size() const override { return l.items.size() - first; }
        std::string_view host(size_t i) const override { return l.host_name(l.items[first + i]); }
        char* dos(size_t i) override { return l.items[first + i].dos; }
    } names(*l, first);
    dos_names(names);
    std::sort(l->items.begin() + long(first), l->items.end(),
              [](const DosListing::Item& a, const DosListing::Item& b) { return a.name() < b.name(); });
    return l;
}

uint32_t DosListing::date(const Item& i) const {
    auto it = std::lower_bound(dates.begin(), dates.end(), i.host_at,
                               [](const std::pair<uint32_t, uint32_t>& d, uint32_t at) { return d.first < at; });
    return it != dates.end() && it->first == i.host_at ? it->second : 0;
}

const DosListing::Item* DosListing::file(std::string_view dos_name) const {
    auto from = items.begin();
    if (items.size() >= 2 && items[0].name() == "." && items[1].name() == "..") from += 2;
    auto it = std::lower_bound(from, items.end(), dos_name, [](const Item& a, std::string_view b) { return a.name() < b; });
    return it != items.end() && it->name() == dos_name && !is_subdir(it->attr) ? &*it : nullptr;
}

}  // namespace dos
