// CDROM.MAP as a crafted or damaged file: a lookup only ever hits a plain
// 8.3 name under a header of the form X:\...\, and always comes to an end.
#include "discmap.h"
#include "dosio.h"
#include "fuzz_util.h"

static void check(const std::string& request) {
    map::hpath = "unset";
    map::Lookup r = map::maplookup(request);
    FZ_CHECK(r != map::Lookup::no_map);
    if (r == map::Lookup::found) {
        FZ_CHECK(map::notok == 0);
        FZ_CHECK(dos::is_83(request));
        const std::string& h = map::hpath;
        FZ_CHECK(h.size() >= 3 && h[1] == ':' && h[2] == '\\' && h.back() == '\\');
        FZ_CHECK(h.find_first_of("\r\n") == std::string::npos);
    } else {
        FZ_CHECK(map::notok == 1 && map::hpath == "unset");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::scratch();
    fz::put("CDROM.MAP", data, size);
    // The input's own first name line is the likeliest hit.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t a = text.find('\n');
    size_t b = a == std::string::npos ? std::string::npos : text.find_first_of("\r\n", a + 1);
    if (a != std::string::npos) check(text.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    for (const char* name : {"README.TXT", "FOO.ZIP", "*D:\\", "..\\..\\ETC\\PASSWD", ""}) check(name);
    return 0;
}
