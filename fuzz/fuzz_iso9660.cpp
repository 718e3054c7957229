// The lazy ISO 9660 reader fed any bytes as an image: it opens or refuses,
// lists a few levels and reads what it lists, and never reads past the
// image, delivers more than the image holds, or runs away with the machine.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fuzz_util.h"
#include "host/hostcalls.h"
#include "iso9660/iso9660.h"

namespace {

uint64_t image_size;
size_t budget;  // entries looked at, per image

ssize_t checked_pread(int fd, void* buf, size_t n, off_t off) {
    FZ_CHECK(off >= 0 && uint64_t(off) <= image_size && n <= image_size - uint64_t(off));
    return ::pread(fd, buf, n, off);
}

void read_file(iso9660::Image& img, const iso9660::Listing& l, const iso9660::Entry& e) {
    auto f = img.open(l, e);
    FZ_CHECK(!f || (!e.dir && !e.damaged));
    if (!f) return;
    static char buf[65536];
    uint64_t total = 0;
    ssize_t n;
    while ((n = f->read(buf, sizeof buf)) > 0) {
        FZ_CHECK(size_t(n) <= sizeof buf);
        total += uint64_t(n);
        FZ_CHECK(total <= image_size);  // sections of an open file neither overlap nor start past the image
    }
    // The image is all there, or the file runs past its end and fails there.
    FZ_CHECK(n == 0 ? total == l.size(e) : total < l.size(e) && errno == EIO);
    FZ_CHECK(f->write("x", 1) < 0);
    FZ_CHECK(f->close());

    // The same bytes told as spans, for a copy that walks them.
    auto g = img.open(l, e);
    FZ_CHECK(g);
    struct Nowhere : dos::ByteFile {
        ssize_t read(void*, size_t) override { return -1; }
        ssize_t write(const void*, size_t) override { return -1; }
        bool close() override { return true; }
    } nowhere;
    dos::Span s;
    uint64_t spans = 0;
    while (g->span(nowhere, s) && s.len > 0) {
        FZ_CHECK(!s.direct);
        spans += s.len;
        FZ_CHECK(g->pass(s.len));
    }
    FZ_CHECK(s.len == 0 && spans == l.size(e));
}

// Entry by entry, the walk gives what the listing holds, in its order; a
// search by a listed name's base that vouches for the order starts inside
// the directory and meets only records of bases from there on.
void walk_and_search(iso9660::Image& img, iso9660::DirRef dir, const iso9660::Listing& l) {
    size_t k = 0;
    bool same = true;
    FZ_CHECK(img.each(dir, 0, false, [&](const iso9660::Listing& one, const iso9660::Entry& e) {
        FZ_CHECK(one.entries.size() == 1);
        same = same && k < l.entries.size() && one.name(e) == l.name(l.entries[k]) && one.size(e) == l.size(l.entries[k]) &&
               e.dir == l.entries[k].dir && e.assoc == l.entries[k].assoc;
        ++k;
        return true;
    }));
    FZ_CHECK(same && k == l.entries.size());
    for (size_t i = 0; i < l.entries.size() && i < 8; ++i) {
        std::string base(iso9660::name_base(l.name(l.entries[i])));
        uint64_t from = 0;
        if (!img.seek(dir, base, from)) continue;
        FZ_CHECK(from == 0 || from * 2048 < dir.size);
        size_t seen = 0;
        img.each(dir, from, true, [&](const iso9660::Listing& one, const iso9660::Entry& e) {
            FZ_CHECK(!one.name(e).empty());
            return ++seen < 64;
        });
    }
}

void visit(iso9660::Image& img, iso9660::DirRef dir, int depth) {
    auto l = img.list(dir);
    if (!l) return;
    walk_and_search(img, dir, *l);
    for (const iso9660::Entry& e : l->entries) {
        if (budget == 0) return;
        --budget;
        std::string_view name = l->name(e);
        FZ_CHECK(!name.empty() && name.back() != '.');
        if (e.dir) {
            if (depth < 4) visit(img, e.where, depth + 1);
        } else {
            read_file(img, *l, e);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = [] {
        int m = memfd_create("disc", MFD_CLOEXEC);
        FZ_CHECK(m >= 0);
        dos::host.pread = checked_pread;
        return m;
    }();
    FZ_CHECK(ftruncate(fd, 0) == 0 && ftruncate(fd, off_t(size)) == 0);
    FZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
    image_size = size;
    auto img = iso9660::Image::open("/proc/self/fd/" + std::to_string(fd));
    if (!img) return 0;
    FZ_CHECK(img->size() == size);
    budget = 2000;
    visit(*img, img->root(), 0);
    return 0;
}
