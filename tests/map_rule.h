// CDROM.MAP read the slow, obvious way, one whole line at a time: the rule
// that the door's lookup (which passes over idle lines in blocks) is checked
// against by a differential test and by its fuzz target. It is written from
// the map's description, not from the product, and shares no code with it.
#pragma once
#include <cstring>
#include <string>
#include <string_view>

namespace maprule {

// A character a DOS name may hold: printable ASCII, none of the listed.
inline bool dos_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x7f && !std::strchr(".\"*+,/:;<=>?[\\]|", c);
}

inline bool all_dos_chars(std::string_view s) {
    for (char c : s)
        if (!dos_char(c)) return false;
    return true;
}

// 1 to 8 characters, optionally a dot and 1 to 3 more; case is not looked at.
inline bool name_83(std::string_view n) {
    size_t dot = n.find('.');
    std::string_view base = n.substr(0, dot);
    if (base.empty() || base.size() > 8 || !all_dos_chars(base)) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view ext = n.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && all_dos_chars(ext);
}

inline bool upper(std::string_view s) {
    for (char c : s)
        if (c >= 'a' && c <= 'z') return false;
    return true;
}

// A header as the mapper writes it, after its "*": the disc's letter (either
// case), ":\", then 8.3 names each ending in "\".
inline bool header(std::string_view h, char disc) {
    if (h.size() < 3 || h.substr(1, 2) != ":\\" || h.back() != '\\') return false;
    char d = h[0];
    if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
    char want = disc >= 'a' && disc <= 'z' ? char(disc - 'a' + 'A') : disc;
    if (d < 'A' || d > 'Z' || (want && d != want)) return false;
    for (std::string_view rest = h.substr(3); !rest.empty();) {
        size_t bs = rest.find('\\');
        if (!name_83(rest.substr(0, bs))) return false;
        rest.remove_prefix(bs + 1);
    }
    return true;
}

// The first name line equal to the request under a header of the disc, and
// that header's directory. The map is text: CRs are dropped and byte 26 ends
// it; a line of more than 4096 bytes is neither a name nor a header, and one
// that starts with "*" ends the header before it.
inline bool lookup(std::string_view text, const std::string& request, char disc, std::string& dir) {
    if (!name_83(request) || !upper(request)) return false;
    text = text.substr(0, text.find('\x1a'));
    bool under = false;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string line;
        for (char c : text.substr(0, lf))
            if (c != '\r') line += c;
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.size() > 4096) {
            if (line[0] == '*') under = false;
        } else if (!line.empty() && line[0] == '*') {
            dir = line.substr(1);
            under = header(dir, disc);
        } else if (under && line == request) {
            return true;
        }
    }
    return false;
}

}  // namespace maprule
