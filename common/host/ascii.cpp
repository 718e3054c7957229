// Upper-casing a to z and the characters of a DOS name, whatever the locale.
#include "host/ascii.h"

#include <algorithm>
#include <array>

namespace dos {

void upcase(std::string& s) {
    for (char& c : s) c = upper(c);
}

std::string upcased(std::string_view s) {
    std::string r(s);
    upcase(r);
    return r;
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool valid_name_char(unsigned char c) {
    // A table: every byte of every name of every listing comes through here.
    static constexpr auto valid = [] {
        std::array<bool, 256> t{};
        for (int b = '!'; b < 0x7f; ++b) t[b] = true;  // 0x80 and above: no caller can type them
        for (char b : std::string_view(".\"*+,/:;<=>?[\\]|")) t[static_cast<unsigned char>(b)] = false;
        return t;
    }();
    return valid[c];
}

static bool all_valid(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return valid_name_char(static_cast<unsigned char>(c)); });
}

bool is_83(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    if (base.empty() || base.size() > 8 || !all_valid(base)) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && all_valid(ext);
}

}  // namespace dos
