// DOS names for host names, and the alias rule that keeps them stable.
#include "dos/dosname.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace dos {

bool is_hidden(std::string_view host) {
    return !host.empty() && host[0] == '.' && host != "." && host != "..";
}

namespace {

std::string_view slot(const char* p) { return {p, strnlen(p, kDosNameMax)}; }

void put(char* p, std::string_view s) {
    std::memset(p, 0, kDosNameMax);
    std::memcpy(p, s.data(), std::min(s.size(), kDosNameMax));
}

// Up to max valid characters of s, appended to r.
// Up to `max` of s's characters, upper-cased, that a DOS name may hold.
void valid_chars(std::string_view s, size_t max, std::string& r) {
    size_t start = r.size();
    for (char c : s) {
        if (r.size() - start == max) break;
        c = upper(c);
        if (valid_name_char(static_cast<unsigned char>(c))) r += c;
    }
}

// The names already given out, by index into the table: open addressing in
// 4-byte slots, where a set of strings cost a hundred bytes a name.
class Taken {
public:
    Taken(NameTable& t, size_t n) : t_(t) {
        size_t cap = 16;
        while (cap < n + n / 4 + 2) cap *= 2;
        slots_.assign(cap, 0);
    }
    // The entry that holds s, or SIZE_MAX.
    size_t find(std::string_view s) const {
        for (size_t i = hash(s);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) return SIZE_MAX;
            if (slot(t_.dos(slots_[i] - 1)) == s) return slots_[i] - 1;
        }
    }
    void add(size_t idx) {
        size_t i = hash(slot(t_.dos(idx)));
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = uint32_t(idx + 1);
    }

private:
    NameTable& t_;
    std::vector<uint32_t> slots_;
    size_t hash(std::string_view s) const {
        uint64_t h = 1469598103934665603ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return size_t(h ^ (h >> 29)) & (slots_.size() - 1);
    }
};

}  // namespace

void alias_key(std::string_view host, std::string& basis, std::string& ext) {
    size_t dot = host.rfind('.');
    basis.clear();
    ext.clear();
    valid_chars(host.substr(0, dot), 6, basis);
    if (basis.empty()) basis = "_";
    if (dot != std::string::npos) valid_chars(host.substr(dot + 1), 3, ext);
}

std::string alias_of(std::string_view basis, std::string_view ext, unsigned n) {
    std::string num = std::to_string(n);
    std::string alias(basis.substr(0, std::min(basis.size(), 7 - std::min<size_t>(num.size(), 7))));
    alias += '~';
    alias += num;
    if (!ext.empty()) {
        alias += '.';
        alias += ext;
    }
    return alias;
}

void dos_names(NameTable& t) {
    const size_t n = t.size();
    auto by_host = [&](uint32_t a, uint32_t b) { return t.host(a) < t.host(b); };

    // A name that is 8.3 once upper-cased keeps it; of several that
    // upper-case alike, the first in byte order does. Sorted by that name
    // and then by host name, each group starts with the one that keeps it.
    std::vector<bool> keeps(n);
    Taken taken(t, n);
    {
        std::vector<uint32_t> short_names;
        for (uint32_t i = 0; i < n; ++i) {
            std::string_view h = t.host(i);
            std::memset(t.dos(i), 0, kDosNameMax);
            if (h.size() <= kDosNameMax && is_83(h)) {
                put(t.dos(i), upcased(h));
                short_names.push_back(i);
            }
        }
        std::sort(short_names.begin(), short_names.end(), [&](uint32_t a, uint32_t b) {
            std::string_view x = slot(t.dos(a)), y = slot(t.dos(b));
            return x != y ? x < y : by_host(a, b);
        });
        for (size_t k = 0; k < short_names.size(); ++k) {
            if (k > 0 && slot(t.dos(short_names[k])) == slot(t.dos(short_names[k - 1]))) continue;
            keeps[short_names[k]] = true;
            taken.add(short_names[k]);
        }
    }

    // The others are numbered per basis and extension. Each slot holds its
    // "BASIS.EXT" key until its alias replaces it; sorting by key gives each
    // key a counter without a map of strings.
    // The others are taken in host byte order, so every run numbers alike.
    std::vector<uint32_t> aliased;
    for (uint32_t i = 0; i < n; ++i)
        if (!keeps[i]) aliased.push_back(i);
    std::sort(aliased.begin(), aliased.end(), by_host);
    std::string basis, ext;
    for (uint32_t i : aliased) {
        alias_key(t.host(i), basis, ext);
        put(t.dos(i), basis + "." + ext);
    }
    std::vector<uint32_t> counter_of(aliased.size());  // by place in `aliased`
    std::vector<unsigned> counters;
    {
        std::vector<uint32_t> by_key(aliased.size());
        std::iota(by_key.begin(), by_key.end(), 0);
        std::stable_sort(by_key.begin(), by_key.end(),
                         [&](uint32_t a, uint32_t b) { return slot(t.dos(aliased[a])) < slot(t.dos(aliased[b])); });
        for (size_t k = 0; k < by_key.size(); ++k) {
            if (k == 0 || slot(t.dos(aliased[by_key[k]])) != slot(t.dos(aliased[by_key[k - 1]]))) counters.push_back(0);
            counter_of[by_key[k]] = uint32_t(counters.size() - 1);
        }
    }
    // A number whose alias is taken is skipped. Keys whose bases agree once
    // cut share those aliases, and a key must not walk again through every
    // number the others took: each taken alias keeps the next number worth
    // trying after it (`after`, 0 for the one after its own), which a walk
    // moves on past what it passed, as a disjoint-set union does.
    std::vector<uint32_t> after(n, 0);
    std::vector<size_t> passed;
    std::string alias;
    auto make = [&](std::string_view basis, uint64_t num, std::string_view ext) {
        alias.assign(basis);
        alias += '~';
        alias += std::to_string(num);
        if (!ext.empty()) {
            alias += '.';
            alias += ext;
        }
    };
    // The first number from `num` on whose alias of `basis` is free.
    auto free_from = [&](std::string_view basis, uint64_t num, std::string_view ext) {
        passed.clear();
        for (;;) {
            make(basis, num, ext);
            size_t at = taken.find(alias);
            if (at == SIZE_MAX) break;
            passed.push_back(at);
            num = after[at] ? after[at] : num + 1;
        }
        for (size_t at : passed) after[at] = uint32_t(std::min<uint64_t>(num, UINT32_MAX));
        return num;
    };
    for (size_t a = 0; a < aliased.size(); ++a) {
        uint32_t i = aliased[a];
        std::string_view k = slot(t.dos(i));
        size_t dot = k.find('.');
        std::string basis(k.substr(0, dot)), ext(k.substr(dot + 1));
        unsigned& c = counters[counter_of[a]];
        // From 10 on the basis is cut so that the name stays within 8.
        for (uint64_t num = uint64_t(c) + 1, digits = std::to_string(num).size();; ++digits) {
            size_t keep = std::min(basis.size(), 7 - std::min<size_t>(digits, 7));
            uint64_t got = free_from(std::string_view(basis).substr(0, keep), num, ext);
            uint64_t end = 1;
            for (size_t d = 0; d < digits; ++d) end *= 10;
            if (got < end) {
                c = unsigned(got);
                break;
            }
            num = end;
        }
        put(t.dos(i), alias);  // as free_from last made it
        taken.add(i);
    }
}

std::vector<std::string> dos_names(const std::vector<std::string>& host) {
    struct Table : NameTable {
        const std::vector<std::string>& h;
        std::vector<char> out;
        explicit Table(const std::vector<std::string>& v) : h(v), out(v.size() * kDosNameMax) {}
        size_t size() const override { return h.size(); }
        std::string_view host(size_t i) const override { return h[i]; }
        char* dos(size_t i) override { return out.data() + i * kDosNameMax; }
    } t(host);
    dos_names(t);
    std::vector<std::string> out;
    out.reserve(host.size());
    for (size_t i = 0; i < host.size(); ++i) out.emplace_back(slot(t.dos(i)));
    return out;
}

}  // namespace dos
