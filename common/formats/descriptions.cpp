// Reading and cleaning file descriptions.
#include "formats/descriptions.h"

#include <algorithm>

namespace desc {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    // When nothing but blanks is left, i equals the size and substr gives an empty view instead of
    // throwing.
    return s.substr(i);
}

}  // namespace

std::string clean_line(std::string_view raw) {
    // Most lines hold nothing to drop: taken as they are.
    std::string_view head = raw.substr(0, kMaxWidth);
    // Testing only the first kMaxWidth bytes is enough: with no control byte among them nothing is
    // dropped, so they are the whole result before trimming.
    if (std::none_of(head.begin(), head.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; })) {
        while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
        return std::string(head);
    }
    std::string out;
    // The limit counts bytes kept, not bytes read, so escape sequences use up no width.
    for (size_t i = 0; i < raw.size() && out.size() < kMaxWidth;) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b) {
            ++i;
            if (i >= raw.size()) break;
            char k = raw[i++];
            if (k == '[') {  // CSI: parameters and intermediates up to a final byte
                while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
                // Steps over the final byte, the "m" of ESC[1;31m. In an unterminated sequence i
                // ends up past the end, which stops the outer loop.
                ++i;
            } else if (k == ']' || k == 'P' || k == '_' || k == '^' || k == 'X') {
                // A string, ended by BEL or ESC backslash.
                while (i < raw.size() && raw[i] != '\a' && !(raw[i] == 0x1b && i + 1 < raw.size() && raw[i + 1] == '\\'))
                    ++i;
                // ESC backslash takes two bytes, BEL one.
                i += i < raw.size() && raw[i] == 0x1b ? 2 : 1;
            } else if (k >= 0x20 && k <= 0x2f) {  // ESC, intermediates, one final byte
                while (i < raw.size() && raw[i] >= 0x20 && raw[i] <= 0x2f) ++i;
                ++i;
            }
            continue;
        }
        ++i;
        // Must precede the control-byte test, which would drop the tab and join the words around
        // it.
        if (c == '\t') c = ' ';
        if (c < 0x20 || c == 0x7f) continue;
        out += char(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void add_line(Text& t, std::string_view raw) {
    if (t.size() >= kMaxLines) return;
    std::string line = clean_line(raw);
    if (t.empty() && line.find_first_not_of(' ') == std::string::npos) return;
    t.push_back(std::move(line));
}

// Testing for empty suffices because clean_line has already trimmed blanks; empty lines between
// text stay and count towards kMaxLines.
void finish(Text& t) {
    while (!t.empty() && t.back().empty()) t.pop_back();
}

Text from_text(std::string_view text) {
    Text t;
    text = text.substr(0, text.find('\x1a'));
    while (!text.empty() && t.size() < kMaxLines) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        add_line(t, line);
        // The last line may lack a LF; it has been added by now.
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    finish(t);
    return t;
}

// The views in the result point into the caller's buffer, which must outlive them.
BbsLine files_bbs_line(std::string_view line) {
    BbsLine b;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return b;
    if (blank(line[0]) || line[0] == '|') {
        line = skip_blanks(line);
        // Only one bar is dropped: "  | more" gives "more", while "||x" keeps "|x". A line of
        // blanks alone is still a continuation, with empty text.
        if (!line.empty() && line[0] == '|') line = skip_blanks(line.substr(1));
        b.kind = BbsLine::more;
        b.text = line;
        return b;
    }
    size_t end = 0;
    while (end < line.size() && !blank(line[end])) ++end;
    b.kind = BbsLine::first;
    b.name = line.substr(0, end);
    b.text = skip_blanks(line.substr(end));
    return b;
}

bool descript_ion_line(std::string_view line, std::string_view& name, std::string_view& text) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest;
    if (!line.empty() && line[0] == '"') {
        size_t q = line.find('"', 1);
        // An unclosed quote fails before name or text is set.
        if (q == std::string_view::npos) return false;
        name = line.substr(1, q - 1);
        rest = line.substr(q + 1);
    } else {
        size_t end = 0;
        while (end < line.size() && !blank(line[end])) ++end;
        name = line.substr(0, end);
        rest = line.substr(end);
    }
    // Byte 4 starts what other programs keep after a description.
    text = skip_blanks(rest.substr(0, rest.find('\x04')));
    // Empty for an empty line, one that starts with a blank, or one that starts with "".
    return !name.empty();
}

// Appends without clearing k, so a caller's prefix survives: "My file" adds "MYFILE". Only a to z
// are folded; bytes from 0x80 up stay as they are.
void append_sort_key(const Text& t, std::string& k) {
    if (t.empty()) return;
    for (char c : t[0]) {
        if (c == ' ') continue;
        k += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
}

}  // namespace desc
