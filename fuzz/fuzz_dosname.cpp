// Host names of any bytes: every DOS name is a valid 8.3 name, no two names
// of one directory collide, and the aliases do not depend on listing order.
#include <algorithm>
#include <set>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> uniq;  // a directory holds each host name once
    for (size_t i = 0; i <= text.size();) {
        size_t j = std::min(text.find('\n', i), text.size());
        std::string n = text.substr(i, j - i);
        if (!n.empty() && n.size() <= 255 && n.find('/') == std::string::npos && n.find('\0') == std::string::npos)
            uniq.insert(n);
        i = j + 1;
    }
    std::vector<std::string> host(uniq.begin(), uniq.end());
    std::vector<std::string> dos = dos::dos_names(host);
    FZ_CHECK(dos.size() == host.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < host.size(); ++i) {
        FZ_CHECK(dos::is_83(dos[i]));
        FZ_CHECK(dos[i] == dos::upcased(dos[i]));
        FZ_CHECK(seen.insert(dos[i]).second);
    }
    std::vector<std::string> rev(host.rbegin(), host.rend());
    std::vector<std::string> dos2 = dos::dos_names(rev);
    for (size_t i = 0; i < host.size(); ++i) FZ_CHECK(dos2[host.size() - 1 - i] == dos[i]);

    // The wildcard match takes any pattern against any name.
    if (host.size() >= 2) {
        dos::wild_match(host[0], dos[1]);
        FZ_CHECK(dos::wild_match("*.*", dos[1]));
    }
    return 0;
}
