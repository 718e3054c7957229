// A directory as DOS lists it: which entries are shown, their attributes
// and DOS names, in DOS name order.
#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "dos/drive.h"
#include "dos/record_sort.h"
#include "host/sysrec.h"

namespace dos {

namespace {

// The entries a directory that is not a drive's root lists first.
constexpr const char* kDots[] = {".", ".."};

DosListing::Item dot_item(const char* dot) {
    DosListing::Item it;
    it.attr = kAttrDir;
    std::memcpy(it.dos, dot, std::strlen(dot));
    return it;
}

// Fixed fields after a record's names: its place in the volume's list (so
// that of one name the first record comes first), attribute, whether it
// gives way, size.
void put_tail(std::string& r, uint32_t seq, uint8_t attr, bool assoc, uint64_t size) {
    for (int i = 3; i >= 0; --i) r += char(seq >> (8 * i));
    r += char(attr);
    r += char(assoc);
    for (int i = 0; i < 8; ++i) r += char(size >> (8 * i));
}

struct Tail {
    uint8_t attr = 0;
    bool assoc = false;
    uint64_t size = 0;
};

Tail get_tail(std::string_view t) {
    Tail x;
    x.attr = uint8_t(t[4]);
    x.assoc = t[5] != 0;
    for (int i = 0; i < 8; ++i) x.size |= uint64_t(uint8_t(t[6 + i])) << (8 * i);
    return x;
}

// The part before the next NUL, and what follows it.
std::string_view cut(std::string_view& r) {
    size_t z = r.find('\0');
    std::string_view a = r.substr(0, z);
    r.remove_prefix(z + 1);
    return a;
}

// The alias numbers of one block of names may take this much: some
// 20,000 bases and extensions, or more 8.3 names shaped like aliases.
constexpr size_t kNumbering = 2 * 1024 * 1024;

// Two aliases of different bases can be one name only when their numbers
// are equal and so are their bases as cut for that number: below 100
// (cut to six or five characters), only bases that agree in their first
// five characters (or whole, when shorter) and share the extension. Names
// are numbered in blocks of such bases; a basis numbered past 99 goes on
// in a block of its extension.
constexpr unsigned kBlockNumbers = 100;

// The block a basis and extension is numbered in, below kBlockNumbers.
std::string block_of(std::string_view basis, std::string_view ext) {
    std::string b(ext);
    b += '.';
    b.append(basis.substr(0, 5));
    return b;
}

// Whether an 8.3 name is shaped like an alias (BASIS~N or BASIS~N.EXT),
// and then its parts.
bool alias_shaped(std::string_view dos_name, std::string_view& basis, unsigned& n, std::string_view& ext) {
    // The "~" of the basis: an extension may hold one too.
    size_t end = std::min(dos_name.find('.'), dos_name.size()), t = dos_name.substr(0, end).rfind('~');
    if (t == std::string_view::npos || t + 1 >= end || dos_name[t + 1] == '0') return false;
    n = 0;
    for (size_t i = t + 1; i < end; ++i) {
        if (dos_name[i] < '0' || dos_name[i] > '9') return false;
        n = n * 10 + unsigned(dos_name[i] - '0');
    }
    basis = dos_name.substr(0, t);
    ext = end < dos_name.size() ? dos_name.substr(end + 1) : std::string_view();
    return true;
}

// Alias numbers per basis and extension, and the numbers each had to pass
// over, so that a name another basis took is known taken without a set of
// every alias given out.
class Numbering {
public:
    enum Got { kGiven, kPast, kOver };
    // Each basis starts after `from`, below `limit`.
    void reset(unsigned from, unsigned limit) {
        from_ = from;
        limit_ = limit;
        bytes_ = 0;
        kept_.clear();
        keys_.clear();
    }
    // An 8.3 name kept by its host name, shaped like an alias.
    void keep(std::string_view dos_name) {
        bytes_ += dos_name.size() + 48;
        kept_.insert(std::string(dos_name));
    }
    // kPast when the basis's next number is not below the limit, kOver
    // when the numbers would pass the budget.
    Got next(std::string_view host, std::string& alias) {
        alias_key(host, basis_, ext_);
        std::string key = basis_ + "." + ext_;
        auto it = keys_.find(key);
        if (it == keys_.end()) {
            bytes_ += key.size() + 96;
            it = keys_.emplace(std::move(key), State{from_, {}}).first;
        }
        State& st = it->second;
        for (;;) {
            if (st.n + 1 >= limit_) return bytes_ <= kNumbering ? kPast : kOver;
            alias = alias_of(basis_, ext_, ++st.n);
            if (!taken(alias, st.n, it->first)) break;
            st.passed.push_back(st.n);
            bytes_ += sizeof(unsigned);
        }
        return bytes_ <= kNumbering ? kGiven : kOver;
    }

private:
    struct State {
        unsigned n = 0;
        std::vector<unsigned> passed;  // ascending
    };
    unsigned from_ = 0, limit_ = 0;
    size_t bytes_ = 0;
    std::set<std::string> kept_;  // 8.3 names of the block that hold "~"
    std::map<std::string, State> keys_;
    std::string basis_, ext_;

    // Whether `alias` (number n of `own`) is an 8.3 name kept, or another
    // basis's number n: only a basis that begins with the alias's part
    // before "~" can give it, and only when that part was cut to fit.
    bool taken(const std::string& alias, unsigned n, const std::string& own) const {
        if (kept_.count(alias)) return true;
        std::string_view pre = std::string_view(alias).substr(0, alias.find('.'));
        pre = pre.substr(0, pre.rfind('~'));
        if (pre.size() < 7 - std::min<size_t>(std::to_string(n).size(), 7)) return false;
        std::string b, e;
        for (auto it = keys_.lower_bound(std::string(pre)); it != keys_.end() && it->first.starts_with(pre); ++it) {
            if (it->first == own || it->second.n < n) continue;
            size_t dot = it->first.find('.');
            b.assign(it->first, 0, dot);
            e.assign(it->first, dot + 1);
            if (alias_of(b, e, n) == alias &&
                !std::binary_search(it->second.passed.begin(), it->second.passed.end(), n))
                return true;
        }
        return false;
    }
};


// The records of `s` in order, each name (the first `names` fields) once:
// of records that repeat it, the one takes_over picks.
bool each_name(RecordSort& s, int names, const std::function<bool(std::string_view)>& g) {
    std::string best;
    size_t best_names = 0;
    Tail best_tail;
    bool go = true;
    auto names_of = [&](std::string_view r) {
        size_t n = 0;
        for (int k = 0; k < names; ++k) n = r.find('\0', n) + 1;
        return n;
    };
    bool read = s.drain([&](std::string_view r) {
        size_t n = names_of(r);
        Tail t = get_tail(r.substr(n));
        if (!best.empty() && std::string_view(best).substr(0, best_names) == r.substr(0, n)) {
            if (takes_over(t, &best_tail)) best.assign(r), best_tail = t;
            return true;
        }
        if (!best.empty() && !(go = g(best))) return false;
        best.assign(r);
        best_names = n;
        best_tail = t;
        return true;
    });
    return read && go && (best.empty() || g(best));
}

}  // namespace

// A directory too big to hold, by the rules dos_names follows, in passes
// over records sorted on disk: the 8.3 names by their upper-cased form
// (of several, the first in byte order keeps it), the others and those
// that lost numbered in host order, in blocks of bases whose aliases can
// meet, then all by DOS name.
class SpilledListing {
public:
    explicit SpilledListing(size_t budget)
        : short_(budget / 4), others_(budget / 4), named_(budget / 4), past_(budget / 4) {}

    void add(std::string_view h, uint8_t attr, bool assoc, uint64_t size) {
        if (h.size() <= kDosNameMax && is_83(h))
            ok_ = ok_ && short_.push(record(upcased(h), h, seq_, attr, assoc, size));
        else
            ok_ = ok_ && others_.push(record(numbered_in(h), h, seq_, attr, assoc, size));
        ++seq_;
    }

    // False when the directory's records could not be put in order.
    bool each(bool root, const std::function<bool(const DosListing::Item&, std::string_view host)>& f) {
        std::string cand, alias;
        auto keep_or_not = [&](std::string_view r) {
            std::string_view c = cut(r), h = cut(r);
            Tail t = get_tail(r);
            if (c == cand) return others_.push(record(numbered_in(h), h, 0, t.attr, false, t.size));
            cand.assign(c);
            std::string_view basis, ext;
            unsigned n;
            if (alias_shaped(c, basis, n, ext)) {
                // Kept names come first in their block.
                RecordSort& in = n < kBlockNumbers ? others_ : past_;
                std::string b = n < kBlockNumbers ? block_of(basis, ext) : std::string(ext);
                if (!in.push(record(b + '\0' + kKept, c, 0, 0, false, 0))) return false;
            }
            return named_.push(record(c, h, 0, t.attr, false, t.size));
        };
        if (!ok_ || !each_name(short_, 2, keep_or_not)) return false;
        // Numbers below kBlockNumbers, block by block; a basis that needs
        // more goes on with its extension's block.
        if (!number(others_, 0, kBlockNumbers, true) || !number(past_, kBlockNumbers - 1, UINT_MAX, false))
            return false;
        if (!root)
            for (const char* dot : kDots)
                if (!f(dot_item(dot), dot)) return true;
        return named_.drain([&](std::string_view r) {
            std::string_view d = cut(r), h = cut(r);
            Tail t = get_tail(r);
            DosListing::Item it;
            std::memcpy(it.dos, d.data(), std::min(d.size(), sizeof it.dos));
            it.attr = t.attr;
            it.set_size(t.size);
            return f(it, h);
        });
    }

private:
    static constexpr char kKept[] = "k", kNamed[] = "n";
    RecordSort short_, others_, named_, past_;
    Numbering numbers_;
    uint32_t seq_ = 0;
    bool ok_ = true;

    // The block, and the place in it, of a name to be numbered.
    static std::string numbered_in(std::string_view host) {
        std::string basis, ext;
        alias_key(host, basis, ext);
        return block_of(basis, ext) + '\0' + kNamed;
    }

    // Numbers the records of `s` (a block, its kept names, then its names
    // in host order), each from `from` on, below `limit`; those that need
    // more go to past_ when `more`.
    bool number(RecordSort& s, unsigned from, unsigned limit, bool more) {
        std::string block, alias;
        return each_name(s, 3, [&](std::string_view r) {
            std::string_view b = cut(r), kind = cut(r), h = cut(r);
            if (b != block) {
                block.assign(b);
                numbers_.reset(from, limit);
            }
            if (kind == kKept) {
                numbers_.keep(h);
                return true;
            }
            Tail t = get_tail(r);
            switch (numbers_.next(h, alias)) {
            case Numbering::kGiven:
                return named_.push(record(alias, h, 0, t.attr, false, t.size));
            case Numbering::kPast:
                if (more) {
                    std::string basis, ext;
                    alias_key(h, basis, ext);
                    return past_.push(record(ext + '\0' + kNamed, h, 0, t.attr, false, t.size));
                }
                return false;
            case Numbering::kOver:
                return false;
            }
            return false;
        });
    }

    // A name to sort by (none for host order), the host name, the tail, in
    // a buffer used again for the next record: the sorts copy it. Neither
    // part may lie in that buffer.
    std::string rec_;
    std::string_view record(std::string_view key, std::string_view h, uint32_t seq, uint8_t attr, bool assoc,
                            uint64_t size) {
        std::string& r = rec_;
        r.clear();
        if (!key.empty()) {
            r.append(key);
            r += '\0';
        }
        r.append(h);
        r += '\0';
        put_tail(r, seq, attr, assoc, size);
        return r;
    }
};

// A host name DOS programs may see in a listing.
bool dos_visible(std::string_view h) { return !h.empty() && !is_hidden(h) && h.find('\0') == std::string_view::npos; }

uint8_t attr_of(const VolumeEntry& e) {
    if (e.dir) return kAttrDir;
    return e.read_only ? kAttrArchive | kAttrReadOnly : kAttrArchive;
}

// Every shown entry of a directory in memory, or past `budget` bytes
// (or when the volume repeats names) handed to a SpilledListing, each
// entry read once.
namespace {

struct Gathered {
    bool may_spill = true;  // false: a directory too big to hold is only noted
    bool too_big = false;
    bool dates = false;  // each file's date kept beside the listing
    std::shared_ptr<DosListing> l;
    std::unique_ptr<SpilledListing> spilled;
};

bool gather(VolumeDir& d, bool root, size_t budget, Gathered& g) {
    auto l = std::make_shared<DosListing>();
    // Entries come in chunks, so that the vector of a big directory is
    // never copied while it grows; or straight into place when the
    // volume knows their number.
    constexpr size_t kItemsPerChunk = 4096;
    std::vector<std::vector<DosListing::Item>> chunks;
    size_t count = 0, name_bytes = 0;
    const size_t hint = d.count_hint(name_bytes);
    const size_t first = root ? 0 : 2;
    // Names that repeat are sorted out on the way, whatever their number.
    if (d.repeats_names()) {
        g.spilled = std::make_unique<SpilledListing>(budget);
    } else if (hint && hint * sizeof(DosListing::Item) + name_bytes > budget) {
        if (!g.may_spill) return g.too_big = true;
        g.spilled = std::make_unique<SpilledListing>(budget);
    }
    if (hint && !g.spilled) {
        l->items.reserve(first + hint);
        l->items.resize(first);
        l->host_names.reserve(name_bytes + 8);
    }
    // What was gathered so far goes over to the spilled listing, in the order it came.
    auto spill = [&] {
        if (!g.may_spill) {
            g.too_big = true;
            chunks.clear();
            std::string().swap(l->host_names);
            return;
        }
        g.spilled = std::make_unique<SpilledListing>(budget);
        auto move = [&](const DosListing::Item& it) {
            g.spilled->add(l->host_name(it), it.attr, false, it.size());
        };
        for (auto& c : chunks)
            for (const DosListing::Item& it : c) move(it);
        for (size_t i = first; i < l->items.size(); ++i) move(l->items[i]);
        chunks.clear();
        l.reset();
    };
    bool hidden_files = false;
    bool ok = d.list([&](std::string_view h, const VolumeEntry& e) {
        if (!dos_visible(h) && !e.dir) hidden_files = true;
        if (!dos_visible(h) || g.too_big) return;
        if (!g.spilled && (count + 1) * sizeof(DosListing::Item) + l->host_names.size() + h.size() > budget) spill();
        if (g.too_big) return;
        if (g.spilled) {
            g.spilled->add(h, attr_of(e), e.assoc, e.dir ? 0 : e.size);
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
        if (g.dates && !e.dir) l->dates.emplace_back(it.host_at, e.date);
        l->host_names.append(h);
        l->host_names += '\0';
        if (hint)
            l->items.push_back(it);
        else
            chunks.back().push_back(it);
        ++count;
    }, true);
    if (!ok) return false;
    if (g.spilled || g.too_big) return true;
    if (!hint) {
        l->items.reserve(first + count);
        l->items.resize(first);
    }
    if (!root) {
        int k = 0;
        for (const char* dot : kDots) {
            DosListing::Item& it = l->items[k++];
            it = dot_item(dot);
            it.host_at = uint32_t(l->host_names.size());
            l->host_names.append(dot);
            l->host_names += '\0';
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
    l->hidden_files = hidden_files;
    std::sort(l->items.begin() + long(first), l->items.end(),
              [](const DosListing::Item& a, const DosListing::Item& b) { return a.name() < b.name(); });
    g.l = std::move(l);
    return true;
}

}  // namespace

bool list_dos(VolumeDir& d, bool root, size_t budget, std::shared_ptr<const DosListing>* whole,
              const std::function<bool(const DosListing::Item&, std::string_view host)>& f, bool dates) {
    Gathered g;
    g.may_spill = bool(f);
    g.dates = dates;
    if (!gather(d, root, budget, g)) return false;
    if (g.l) {
        if (whole) {
            *whole = g.l;
            return true;
        }
        for (const DosListing::Item& it : g.l->items)
            if (!f(it, g.l->host_name(it))) break;
        return true;
    }
    if (!g.spilled) return true;  // too big to hold, and only a whole listing was asked for
    std::shared_ptr<DosListing> l;
    bool fits = true;
    if (!f) {
        // Only a whole listing was asked for: the entries, while they fit.
        l = std::make_shared<DosListing>();
        if (g.spilled->each(root, [&](const DosListing::Item& it, std::string_view host) {
                if ((l->items.size() + 1) * sizeof(DosListing::Item) + l->host_names.size() + host.size() > budget)
                    return fits = false;
                l->items.push_back(it);
                l->items.back().host_at = uint32_t(l->host_names.size());
                l->host_names.append(host);
                l->host_names += '\0';
                return true;
            })) {
            if (fits && whole) *whole = std::move(l);
            return true;
        }
    } else if (g.spilled->each(root, f)) {
        return true;
    }
    sysrec::note(LOG_ERR, "directory %s could not be put in order and is read as damaged",
                 sysrec::shown(d.host_path()).c_str());
    return false;
}

std::shared_ptr<const DosListing> read_listing(VolumeDir& d, bool root, size_t budget, bool* too_big, bool dates) {
    std::shared_ptr<const DosListing> l;
    bool read = list_dos(d, root, budget, &l, nullptr, dates);
    if (too_big) *too_big = read && !l;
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
