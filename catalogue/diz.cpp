// FILE_ID.DIZ through libarchive, over the drive's stream: a seekable
// reader goes straight to a zip's central directory and the one member.
#include "diz.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>

#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "host/console.h"

namespace catalogue {

// Finds the description carried inside one archive by letting libarchive pull bytes through
// callbacks over an open stream. The extension alone picks which format readers are enabled; the
// callbacks then share one Source, which holds the position, the bytes spent and the buffer.
// Headers are walked until the first description member, whose text is cut at a fixed size and
// cleaned. Failure at any step gives an empty text, so callers cannot tell a damaged archive from
// one without a description. This counter runs on across archives and is never reset here.
uint64_t archive_bytes = 0;

namespace {

// What one archive may cost: its directory and one member of a sane
// archive fit easily; a crafted one (a central directory of a million
// entries, a tar.gz that must be inflated to reach its members) stops here.
constexpr uint64_t kReadBudget = 2 << 20;
constexpr unsigned kMaxMembers = 4096;
constexpr size_t kMemberMax = 4096;  // bytes of a description member taken

// Each extension with the formats tried for it: a name tells the kind, so
// nothing else bids for the bytes.
enum Kind { zip, lha, rar, sevenzip, cab, tar };
const struct {
    const char* ext;
    Kind kind;
} kExtensions[] = {{"ZIP", zip}, {"LZH", lha}, {"LHA", lha}, {"RAR", rar}, {"7Z", sevenzip},
                   {"CAB", cab}, {"TAR", tar}, {"TGZ", tar}, {"TBZ", tar}, {"TXZ", tar}};

// Only what follows the last dot counts, and case matters: A.TGZ is a tar, while A.TAR.GZ ends in
// GZ and gives null. The pointer leads into the static table, so it outlives the name passed in.
const Kind* kind_of(std::string_view n) {
    size_t dot = n.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    std::string_view ext = n.substr(dot + 1);
    for (const auto& e : kExtensions)
        if (ext == e.ext) return &e.kind;
    return nullptr;
}

void support(struct archive* a, Kind k) {
    switch (k) {
    case zip:
        // This reader starts from the directory at the end of the zip, so it depends on the seek
        // callback.
        archive_read_support_format_zip_seekable(a);
        break;
    case lha:
        archive_read_support_format_lha(a);
        break;
    case rar:
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        break;
    case sevenzip:
        archive_read_support_format_7zip(a);
        break;
    case cab:
        archive_read_support_format_cab(a);
        break;
    case tar:
        archive_read_support_format_tar(a);
        // Filters built in, none that runs a program.
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_compress(a);
        break;
    }
}

// Reads, seeks and skips all move pos, but only reads add to read, so jumping over a large member
// costs nothing against the budget.
struct Source {
    dos::Stream* s;
    uint64_t pos = 0, size = 0, read = 0;
    std::array<char, 64 * 1024> buf;
};

la_ssize_t on_read(struct archive* a, void* data, const void** out) {
    auto* src = static_cast<Source*>(data);
    if (src->pos >= src->size) return 0;
    // Tested before the read, so the total may pass the budget by less than one buffer: 2 MiB less
    // one byte still allows another 64 KiB.
    if (src->read >= kReadBudget) {
        archive_set_error(a, EFBIG, "read budget spent");
        return -1;
    }
    size_t want = size_t(std::min<uint64_t>(src->buf.size(), src->size - src->pos));
    ssize_t n = src->s->read_at(src->buf.data(), want, src->pos);
    if (n < 0) {
        archive_set_error(a, EIO, "read error");
        return -1;
    }
    src->pos += uint64_t(n);
    src->read += uint64_t(n);
    archive_bytes += uint64_t(n);
    *out = src->buf.data();
    return n;
}

la_int64_t on_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* src = static_cast<Source*>(data);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(src->pos) : int64_t(src->size);
    int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    // A target past the end is held at size, where the next read reports the end of the file.
    src->pos = std::min<uint64_t>(uint64_t(to), src->size);
    return la_int64_t(src->pos);
}

la_int64_t on_skip(struct archive*, void* data, la_int64_t request) {
    auto* src = static_cast<Source*>(data);
    if (request <= 0) return 0;
    uint64_t n = std::min<uint64_t>(uint64_t(request), src->size - src->pos);
    src->pos += n;
    return la_int64_t(n);
}

bool description_member(const char* path) {
    if (!path) return false;
    std::string_view p = path;
    while (p.starts_with("./")) p.remove_prefix(2);
    // The whole path must match once leading "./" is gone, so ./FILE_ID.DIZ is taken and
    // DOCS/FILE_ID.DIZ is not.
    return dos::iequal(p, "FILE_ID.DIZ") || dos::iequal(p, "DESC.SDI");
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

bool archive_name(std::string_view n) { return kind_of(n) != nullptr; }

desc::Text archive_description(const std::string& path) {
    const Kind* kind = kind_of(path.substr(path.rfind('\\') + 1));
    if (!kind) return {};
    auto in = dos::fopen(path, "rb");
    if (!in) return {};
    auto src = std::make_unique<Source>();
    src->s = in.get();
    src->size = in->size_hint();
    if (!src->size) return {};
    // Declared after the stream and the Source, so it is freed first, while both still exist.
    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    if (!a) return {};
    support(a.get(), *kind);
    archive_read_set_read_callback(a.get(), on_read);
    archive_read_set_seek_callback(a.get(), on_seek);
    archive_read_set_skip_callback(a.get(), on_skip);
    archive_read_set_callback_data(a.get(), src.get());
    if (archive_read_open1(a.get()) != ARCHIVE_OK) return {};
    struct archive_entry* e;
    for (unsigned n = 0; n < kMaxMembers; ++n) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) break;
        // Lesser errors pass over this entry but still use up one of the kMaxMembers turns, so the
        // loop always ends.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) continue;
        if (archive_entry_filetype(e) != AE_IFREG || !description_member(archive_entry_pathname(e))) continue;
        std::string text;
        char buf[1024];
        while (text.size() < kMemberMax) {
            // Full reads of 1,024 bytes reach the 4,096 limit in four passes; the second bound
            // keeps short reads from overshooting it.
            la_ssize_t got = archive_read_data(a.get(), buf, std::min(sizeof buf, kMemberMax - text.size()));
            // An error midway also throws away the text already gathered.
            if (got < 0) return {};
            if (got == 0) break;
            text.append(buf, size_t(got));
        }
        return desc::from_text(text);
    }
    return {};
}

}  // namespace catalogue
