// DOS names for host names, and the alias rule that keeps them stable.
#include "dosname.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>

namespace dos {

// Turns a directory's host names into unique DOS names, on top of small byte-level helpers for
// folding case and testing characters. The helpers fold only ASCII letters, so no result depends
// on the locale. dos_names first settles which entries keep their own name, then numbers the
// others around those, so an entry's alias depends on the whole list it is given. Nothing is
// carried from one call to the next.
void upcase(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string upcased(std::string_view s) {
    std::string r(s);
    upcase(r);
    return r;
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool valid_name_char(unsigned char c) {
    // A table: every byte of every name of every listing comes through here.
    static constexpr auto valid = [] {
        std::array<bool, 256> t{};
        // The counter is an int because an unsigned char could never reach 256 and the loop would
        // not end. Bytes from 128 up count as valid.
        for (int b = '!'; b < 256; ++b) t[b] = b != 0x7f;
        for (char b : std::string_view(".\"*+,/:;<=>?[\\]|")) t[static_cast<unsigned char>(b)] = false;
        return t;
    }();
    return valid[c];
}

static bool all_valid(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return valid_name_char(static_cast<unsigned char>(c)); });
}

bool is_83(std::string_view name) {
    // The first dot splits the name, so a second one lands in the extension and fails there: A.B.C
    // is refused, and so is "FOO." with its empty extension.
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    if (base.empty() || base.size() > 8 || !all_valid(base)) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && all_valid(ext);
}

bool is_hidden(std::string_view host) {
    return !host.empty() && host[0] == '.' && host != "." && host != "..";
}

static std::string valid_chars(std::string_view s, size_t max) {
    std::string r;
    for (char c : s) {
        // Only bytes that were kept count towards max, so "A B+CDEFG" with 6 gives ABCDEF.
        if (r.size() == max) break;
        if (valid_name_char(static_cast<unsigned char>(c))) r += c;
    }
    return r;
}

std::vector<std::string> dos_names(const std::vector<std::string>& host) {
    std::vector<size_t> order(host.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return host[a] < host[b]; });

    // A name that is 8.3 once upper-cased keeps it; of several that
    // upper-case alike, the first in byte order does. Sorted (stably, so each
    // group starts with that first one), they are what no alias may be.
    std::vector<std::string> out(host.size());
    std::vector<size_t> short_names;
    for (size_t i : order) {
        out[i] = upcased(host[i]);
        if (is_83(out[i])) short_names.push_back(i);
    }
    std::stable_sort(short_names.begin(), short_names.end(), [&](size_t a, size_t b) { return out[a] < out[b]; });
    std::vector<bool> keeps(host.size());
    // These views point into out, so a kept string must not be moved or changed while aliases are
    // being tested.
    std::vector<std::string_view> kept;
    for (size_t k = 0; k < short_names.size(); ++k) {
        if (k > 0 && out[short_names[k]] == out[short_names[k - 1]]) continue;
        keeps[short_names[k]] = true;
        kept.push_back(out[short_names[k]]);
    }
    std::set<std::string> aliases;
    auto used = [&](const std::string& a) {
        return std::binary_search(kept.begin(), kept.end(), std::string_view(a)) || aliases.count(a);
    };

    // The last number tried for each basis and extension, so a large group of similar names does
    // not start again from 1.
    std::map<std::pair<std::string, std::string>, unsigned> next;
    for (size_t i : order) {
        if (keeps[i]) continue;
        std::string up = std::move(out[i]);
        // The last dot counts here, unlike in is_83: "a.tar.gz" becomes ATAR~1.GZ.
        size_t dot = up.rfind('.');
        std::string basis = valid_chars(up.substr(0, dot), 6);
        if (basis.empty()) basis = "_";
        std::string ext = dot == std::string::npos ? "" : valid_chars(up.substr(dot + 1), 3);
        unsigned& n = next[{basis, ext}];
        std::string alias;
        do {
            std::string num = std::to_string(++n);
            // The basis shrinks as the number grows, to stay within 8 characters: ABCDEF~9 is
            // followed by ABCDE~10. The basis ABCDE can reach that same alias, hence the test
            // against earlier aliases. The inner min stops the unsigned subtraction from wrapping.
            size_t keep = std::min(basis.size(), 7 - std::min<size_t>(num.size(), 7));
            alias.assign(basis, 0, keep);
            alias += '~';
            alias += num;
            if (!ext.empty()) {
                alias += '.';
                alias += ext;
            }
        } while (used(alias));
        aliases.insert(alias);
        out[i] = std::move(alias);
    }
    return out;
}

}  // namespace dos
