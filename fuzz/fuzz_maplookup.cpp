// CDROM.MAP as a crafted or damaged file: a lookup agrees with the plain
// line-by-line rule of tests/map_rule.h (written apart from the product), so
// it only ever hits a plain 8.3 name under a header of the disc's drive, and
// it always comes to an end; through the mapper's index as well.
#include <cstdio>
#include <string_view>

#include "formats/discmap.h"
#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "fuzz_util.h"
#include "map_rule.h"

namespace {

void check(const std::string& text, const std::string& request, char disc) {
    map::hpath = "unset";
    map::Lookup r = map::maplookup(request, disc);
    FZ_CHECK(r != map::Lookup::no_map);
    std::string dir;
    bool hit = maprule::lookup(text, request, disc, dir);
    FZ_CHECK(hit == (r == map::Lookup::found));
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
    // Through the index, where the map is one it can stand for: the same answers.
    if (map::putindex()) {
        for (const std::string& r : requests)
            for (char disc : {'D', 'e'}) check(text, r, disc);
    }
    std::remove(map::kIndexName.c_str());
    return 0;
}
