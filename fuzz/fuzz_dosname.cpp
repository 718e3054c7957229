// Host names of any bytes: every DOS name is a valid 8.3 name, no two names
// of one directory collide, the aliases do not depend on listing order, and
// a directory too big to hold (here past a budget of 64 bytes) is named as a
// held one is.
#include <algorithm>
#include <map>
#include <set>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "fuzz_util.h"

namespace {

struct Given : dos::VolumeDir {
    const std::vector<std::string>& names;
    explicit Given(const std::vector<std::string>& n) : names(n) {}
    bool list(const std::function<void(std::string_view, const dos::VolumeEntry&)>& each, bool) override {
        for (const std::string& n : names) each(n, dos::VolumeEntry());
        return true;
    }
    bool find(const std::string&, dos::VolumeEntry&) override { return false; }
    std::unique_ptr<dos::VolumeDir> dir(const std::string&) override { return nullptr; }
    std::unique_ptr<dos::ByteFile> open_read(const std::string&) override { return nullptr; }
    std::string id() const override { return "given"; }
    std::string host_path() const override { return "/given"; }
};

}  // namespace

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

    // Past a budget of 64 bytes: every shown name once, under the DOS name a
    // held listing gives it, in DOS order.
    std::vector<std::string> shown;
    for (const std::string& h : host)
        if (dos::dos_visible(h)) shown.push_back(h);
    std::vector<std::string> shown_dos = dos::dos_names(shown);
    std::map<std::string, std::string> want;  // host names by DOS name
    for (size_t i = 0; i < shown.size(); ++i) want[shown_dos[i]] = shown[i];
    Given d(rev);
    auto it = want.begin();
    bool same = true;
    bool read = dos::list_dos(d, true, 64, nullptr, [&](const dos::DosListing::Item& e, std::string_view h) {
        same = same && it != want.end() && e.name() == it->first && h == it->second;
        if (it != want.end()) ++it;
        return true;
    });
    FZ_CHECK(read && same && it == want.end());

    // The wildcard match takes any pattern against any name.
    if (host.size() >= 2) {
        dos::wild_match(host[0], dos[1]);
        FZ_CHECK(dos::wild_match("*.*", dos[1]));
    }
    return 0;
}
