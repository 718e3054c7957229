// CDROM.MAP as a crafted or damaged file: a lookup agrees with a plain
// line-by-line reading of the map, only ever hits a plain 8.3 name under a
// header of the disc's drive, and always comes to an end.
#include <string_view>

#include "discmap.h"
#include "dosio.h"
#include "fuzz_util.h"

namespace {

bool plain_header(std::string_view h, char disc) {
    if (h.size() < 3 || h[1] != ':' || h[2] != '\\' || h.back() != '\\') return false;
    char d = char(h[0] & ~0x20);
    if (d < 'A' || d > 'Z' || (disc && d != char(disc & ~0x20))) return false;
    for (size_t i = 3; i < h.size();) {
        size_t j = h.find('\\', i);
        if (!dos::is_83(h.substr(i, j - i))) return false;
        i = j + 1;
    }
    return true;
}

// The map read one line at a time as a text file: CRs dropped, the end at
// byte 26, lines of more than 4096 bytes neither names nor headers.
bool expect_hit(std::string text, const std::string& request, char disc, std::string& dir) {
    if (!dos::is_83(request) || request != dos::upcased(request)) return false;
    text = text.substr(0, text.find('\x1a'));
    bool have_dir = false;
    for (size_t i = 0; i < text.size();) {
        size_t j = std::min(text.find('\n', i), text.size());
        std::string line;
        for (size_t k = i; k < j; ++k)
            if (text[k] != '\r') line += text[k];
        i = j + 1;
        if (line.size() > 4096) {
            if (line[0] == '*') have_dir = false;
        } else if (!line.empty() && line[0] == '*') {
            dir = line.substr(1);
            have_dir = plain_header(dir, disc);
        } else if (have_dir && line == request) {
            return true;
        }
    }
    return false;
}

void check(const std::string& text, const std::string& request, char disc) {
    map::hpath = "unset";
    map::Lookup r = map::maplookup(request, disc);
    FZ_CHECK(r != map::Lookup::no_map);
    std::string dir;
    bool hit = expect_hit(text, request, disc, dir);
    FZ_CHECK(hit == (r == map::Lookup::found));
    FZ_CHECK(map::notok == (hit ? 0 : 1));
    FZ_CHECK(map::hpath == (hit ? dir : "unset"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::scratch();
    fz::put("CDROM.MAP", data, size);
    std::string text(reinterpret_cast<const char*>(data), size);
    // The input's own second line is the likeliest hit.
    size_t a = text.find('\n');
    std::vector<std::string> requests = {"README.TXT", "FOO.ZIP", "*D:\\", "..\\..\\ETC\\PASSWD", ""};
    if (a != std::string::npos) {
        size_t b = text.find_first_of("\r\n", a + 1);
        requests.push_back(text.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    }
    for (const std::string& r : requests)
        for (char disc : {'D', 'e'}) check(text, r, disc);
    return 0;
}
