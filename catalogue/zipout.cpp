// Writing the catalogue's zip.
#include "zipout.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "host/console.h"

namespace catalogue {

namespace {

// The end of central directory record: signature, then the comment's
// length in its last two bytes.
constexpr size_t kEndRecord = 22;
const std::string kEndSignature = "PK\x05\x06";

la_ssize_t on_write(struct archive*, void* data, const void* buf, size_t n) {
    auto* z = static_cast<ZipOut*>(data);
    // The last bytes written may be the end record: they wait for the comment.
    z->tail.append(static_cast<const char*>(buf), n);
    if (z->tail.size() > kEndRecord) {
        size_t out = z->tail.size() - kEndRecord;
        if (!z->file->stream().write(std::string_view(z->tail).substr(0, out))) {
            z->failed = true;
            return -1;
        }
        z->tail.erase(0, out);
    }
    return la_ssize_t(n);
}

}  // namespace

Owner zip_owner(const std::string& path) {
    auto f = dos::fopen(path, "rb");
    if (!f) return Owner::nobody;
    uint64_t size = f->size_hint();
    const size_t want = kEndRecord + kMark.size();
    if (size < want) return Owner::sysop;
    std::string end(want, '\0');
    if (f->read_at(end.data(), want, size - want) != ssize_t(want)) return Owner::sysop;
    // Ours ends in the end record with the mark as its whole comment.
    bool ours = end.compare(0, 4, kEndSignature) == 0 && uint8_t(end[20]) == (kMark.size() & 0xff) &&
                uint8_t(end[21]) == (kMark.size() >> 8) && end.compare(kEndRecord, kMark.size(), kMark) == 0;
    return ours ? Owner::shelflist : Owner::sysop;
}

std::unique_ptr<ZipOut> ZipOut::open(const std::string& path, const std::string& member) {
    auto z = std::make_unique<ZipOut>();
    z->file = dos::Replacement::open(path, "wb", ".shelflist.part");
    if (!z->file) return nullptr;
    z->a = archive_write_new();
    if (!z->a) return nullptr;
    archive_write_set_format_zip(z->a);
    archive_write_set_options(z->a, "zip:compression=deflate");
    archive_write_set_bytes_in_last_block(z->a, 1);
    if (archive_write_open2(z->a, z.get(), nullptr, on_write, nullptr, nullptr) != ARCHIVE_OK) return nullptr;
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, member.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, std::time(nullptr), 0);
    int r = archive_write_header(z->a, e);
    archive_entry_free(e);
    if (r != ARCHIVE_OK) return nullptr;
    return z;
}

ZipOut::~ZipOut() {
    if (a) archive_write_free(a);
}

namespace {
// A catalogue's entries are short: libarchive gets them a block at a time.
constexpr size_t kBlock = 64 * 1024;

bool give(ZipOut& z) {
    std::string_view s = z.block;
    while (!s.empty()) {
        la_ssize_t n = archive_write_data(z.a, s.data(), s.size());
        if (n <= 0) return !(z.failed = true);
        s.remove_prefix(size_t(n));
    }
    z.block.clear();
    return true;
}
}  // namespace

bool ZipOut::write(std::string_view s) {
    if (failed) return false;
    block.append(s);
    return block.size() < kBlock || give(*this);
}

bool ZipOut::commit() {
    if (failed || !give(*this) || archive_write_close(a) != ARCHIVE_OK || failed) return false;
    // libarchive writes no archive comment: the end record it wrote gets ours.
    if (tail.size() != kEndRecord || tail.compare(0, 4, kEndSignature) != 0 || tail[20] || tail[21]) return false;
    tail[20] = char(kMark.size() & 0xff);
    tail[21] = char(kMark.size() >> 8);
    if (!file->stream().write(tail + kMark)) return false;
    return file->commit();
}

}  // namespace catalogue
