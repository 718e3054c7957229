// The catalogue's text.
#include "formats/catalogue.h"

#include <charconv>
#include <cstdio>

namespace catalogue {

namespace {

constexpr char kField = '\x01', kLineSep = '\x02';  // no cleaned text or DOS name holds them
const std::string kIndent = "    ";
const std::string kCrLf = "\r\n";

std::string date_text(uint32_t d) {
    if (!d) return std::string(10, ' ');
    char b[16];
    unsigned day = d >> 16;
    std::snprintf(b, sizeof b, "%04u-%02u-%02u", 1980 + (day >> 9), (day >> 5) & 15, day & 31);
    return b;
}

template <class T>
bool number(std::string_view s, T& v, int base = 10) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string sort_line(const Entry& e) {
    std::string s;
    if (!e.text.empty()) {
        s = '0' + desc::sort_key(e.text) + kField + e.dir + kField + e.name;
    } else {
        s = '1' + e.name + kField + e.dir + kField;
    }
    s += kField + std::to_string(e.size) + kField;
    char d[16];
    std::snprintf(d, sizeof d, "%x", e.date);
    s += d;
    s += kField;
    for (size_t i = 0; i < e.text.size(); ++i) {
        if (i) s += kLineSep;
        s += e.text[i];
    }
    s += '\n';
    return s;
}

bool from_sort_line(std::string_view line, Entry& e) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view f[6];
    for (int i = 0; i < 5; ++i) {
        size_t at = line.find(kField);
        if (at == std::string_view::npos) return false;
        f[i] = line.substr(0, at);
        line.remove_prefix(at + 1);
    }
    f[5] = line;
    if (f[0].empty()) return false;
    bool described = f[0][0] == '0';
    e.dir = f[1];
    e.name = described ? f[2] : f[0].substr(1);
    if (!number(f[3], e.size) || !number(f[4], e.date, 16)) return false;
    e.text.clear();
    if (described) {
        for (std::string_view rest = f[5];;) {
            size_t at = rest.find(kLineSep);
            e.text.emplace_back(rest.substr(0, at));
            if (at == std::string_view::npos) break;
            rest.remove_prefix(at + 1);
        }
    }
    return true;
}

std::string head(char drive, uint64_t files, uint64_t described) {
    char b[160];
    std::snprintf(b, sizeof b, "List of CDROM files on drive %c:, sorted by description\r\n"
                               "%llu file%s, %llu described\r\n\r\n",
                  drive, (unsigned long long)files, files == 1 ? "" : "s", (unsigned long long)described);
    return b;
}

std::string undescribed_head() { return "Files without a description, by name:\r\n\r\n"; }

std::string entry_text(const Entry& e) {
    char b[64];
    std::snprintf(b, sizeof b, "%-12s %11llu %s", e.name.c_str(), (unsigned long long)e.size, date_text(e.date).c_str());
    std::string s = b;
    if (s.size() + 2 + e.dir.size() <= kWidth) {
        s += "  " + e.dir + kCrLf;
    } else {
        // Only a size past 99 GB or a hand-made header gets here: the
        // directory goes beneath, in pieces that fit.
        s += kCrLf;
        const size_t w = kWidth - kIndent.size();
        for (size_t i = 0; i < e.dir.size(); i += w) s += kIndent + e.dir.substr(i, w) + kCrLf;
    }
    for (const std::string& l : e.text) s += (l.empty() ? l : kIndent + l) + kCrLf;
    if (!e.text.empty()) s += kCrLf;
    return s;
}

}  // namespace catalogue
