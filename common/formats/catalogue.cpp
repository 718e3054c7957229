// The catalogue's text.
#include "formats/catalogue.h"

#include <charconv>
#include <cstdio>

namespace catalogue {

namespace {

// Both bytes sort below the space, so a key that is the start of a longer one comes first: "AB"
// and kField sort ahead of "ABC".
constexpr char kField = '\x01', kLineSep = '\x02';  // no cleaned text or DOS name holds them
const std::string kIndent = "    ";
const std::string kCrLf = "\r\n";

// YYYY-MM-DD, built by hand: a catalogue has a million of them.
void put_date(std::string& s, uint32_t d) {
    // An unknown date still takes its ten columns, which keeps the directories aligned.
    if (!d) {
        s.append(10, ' ');
        return;
    }
    // The high half of d holds the year since 1980 from bit 9 up, then four bits of month and five
    // of day: 0x1CA10000 gives 14, 5 and 1, so 1994-05-01.
    unsigned day = d >> 16, y = 1980 + (day >> 9), m = (day >> 5) & 15, dd = day & 31;
    const char t[10] = {char('0' + y / 1000),     char('0' + y / 100 % 10), char('0' + y / 10 % 10),
                        char('0' + y % 10),       '-',                      char('0' + m / 10),
                        char('0' + m % 10),       '-',                      char('0' + dd / 10),
                        char('0' + dd % 10)};
    s.append(t, sizeof t);
}

void put_number(std::string& s, uint64_t n, size_t width) {
    char b[24];
    size_t len = size_t(std::to_chars(b, b + sizeof b, n).ptr - b);
    // A number wider than its column is written whole, never cut; width 0 means no padding.
    if (len < width) s.append(width - len, ' ');
    s.append(b, len);
}

template <class T>
bool number(std::string_view s, T& v, int base = 10) {
    // The whole field must be digits of the base: an empty field or trailing characters fail.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

void sort_line(const Entry& e, std::string& s) {
    s.clear();
    if (!e.text.empty()) {
        s += '0';
        desc::append_sort_key(e.text, s);
        s += kField;
        s += e.dir;
        s += kField;
        s += e.name;
    } else {
        s += '1';
        s += e.name;
        s += kField;
        s += e.dir;
        // The third field stays empty here, so both kinds of line have six fields and
        // from_sort_line can split them alike.
        s += kField;
    }
    s += kField;
    put_number(s, e.size, 0);
    s += kField;
    char d[16];
    s.append(d, size_t(std::to_chars(d, d + sizeof d, e.date, 16).ptr - d));
    s += kField;
    for (size_t i = 0; i < e.text.size(); ++i) {
        if (i) s += kLineSep;
        s += e.text[i];
    }
    s += '\n';
}

std::string sort_line(const Entry& e) {
    std::string s;
    sort_line(e, s);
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
    // A described entry's first field is only a sort key and can't give back the text; an
    // undescribed entry's first field is '1' and the name itself.
    e.name = described ? f[2] : f[0].substr(1);
    if (!number(f[3], e.size) || !number(f[4], e.date, 16)) return false;
    // The lines go into the strings the entry already holds, where it has them.
    size_t lines = 0;
    // The loop breaks before counting the last piece, hence the extra increment: "a", kLineSep,
    // "b" gives 2. An empty field still gives one empty line, so the entry stays described.
    if (described) {
        for (std::string_view rest = f[5];; ++lines) {
            size_t at = rest.find(kLineSep);
            if (lines < e.text.size())
                e.text[lines].assign(rest.substr(0, at));
            else
                e.text.emplace_back(rest.substr(0, at));
            if (at == std::string_view::npos) break;
            rest.remove_prefix(at + 1);
        }
        ++lines;
    }
    // Drops lines left from the entry's earlier use, all of them when this one is undescribed.
    e.text.resize(lines);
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

void entry_text(const Entry& e, std::string& s) {
    s.assign(e.name);
    if (s.size() < 12) s.append(12 - s.size(), ' ');
    s += ' ';
    put_number(s, e.size, 11);
    s += ' ';
    put_date(s, e.date);
    // A 12-character name and an 11-digit size make 35 columns here, so a directory of up to 42
    // characters fits beside them.
    if (s.size() + 2 + e.dir.size() <= kWidth) {
        s += "  ";
        s += e.dir;
        s += kCrLf;
    } else {
        // Only a size past 99 GB or a hand-made header gets here: the
        // directory goes beneath, in pieces that fit.
        s += kCrLf;
        const size_t w = kWidth - kIndent.size();
        // With w at 75, a directory of 100 characters becomes pieces of 75 and 25; append stops at
        // the string's end.
        for (size_t i = 0; i < e.dir.size(); i += w) {
            s += kIndent;
            s.append(e.dir, i, w);
            s += kCrLf;
        }
    }
    for (const std::string& l : e.text) {
        // An empty line gets no indent, so no trailing blanks are written.
        if (!l.empty()) {
            s += kIndent;
            s += l;
        }
        s += kCrLf;
    }
    if (!e.text.empty()) s += kCrLf;
}

std::string entry_text(const Entry& e) {
    std::string s;
    entry_text(e, s);
    return s;
}

}  // namespace catalogue
