// Disc images of any bytes (a damaged or crafted disc): the image drive comes
// up or shows nothing, its names are DOS names, its files read to an end or
// to an error, it takes no writes, and it never runs away with the machine.
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "fuzz_util.h"

namespace {

size_t budget;  // directories and files looked at, per image

void visit(dos::Drive& d, dos::Components& dir) {
    std::shared_ptr<const dos::DosListing> l = d.list(dir);
    if (!l) return;
    // Entry by entry, the same listing.
    size_t k = 0;
    bool same = true;
    FZ_CHECK(d.each(dir, [&](const dos::DosListing::Item& it, std::string_view, uint32_t) {
        same = same && k < l->items.size() && it.name() == l->items[k].name() && it.attr == l->items[k].attr &&
               it.size() == l->items[k].size();
        ++k;
    }));
    FZ_CHECK(same && k == l->items.size());
    l = d.list(dir);
    FZ_CHECK(l);
    for (const dos::DosListing::Item& e : l->items) {
        if (budget == 0) return;
        --budget;
        std::string name(e.name());
        if (name == "." || name == "..") {
            FZ_CHECK(!dir.empty() && e.attr == dos::kAttrDir);
            continue;
        }
        FZ_CHECK(dos::is_83(name));
        FZ_CHECK(!dos::is_hidden(l->host_name(e)));
        dir.push_back(name);
        FZ_CHECK(!d.open_write(dir));
        FZ_CHECK(!d.remove(dir));
        if (e.attr == dos::kAttrDir) {
            if (dir.size() < 4) visit(d, dir);
        } else {
            FZ_CHECK(e.attr == (dos::kAttrArchive | dos::kAttrReadOnly));
            if (auto f = d.open_read(dir)) {
                char buf[65536];
                uint64_t total = 0;
                ssize_t n;
                while ((n = f->read(buf, sizeof buf)) > 0) {
                    FZ_CHECK(size_t(n) <= sizeof buf);
                    total += uint64_t(n);
                }
                FZ_CHECK(total <= e.size());
                FZ_CHECK(n < 0 || total == e.size());  // a file ends where its size says, or fails
                FZ_CHECK(f->write("x", 1) < 0);
            }
        }
        dir.pop_back();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::scratch();
    fz::put("disc.iso", data, size);
    const std::string path = fz::scratch() + "/disc.iso";
    struct stat st;
    FZ_CHECK(stat(path.c_str(), &st) == 0);
    int fd = -1;
    auto d = std::make_unique<dos::Drive>(dos::image_volume(path, st, fd));
    budget = 2000;
    dos::Components root;
    visit(*d, root);
    return 0;
}
