// Description text of any bytes, as FILES.BBS, DESCRIPT.ION and FILE_ID.DIZ
// give it: what comes out fits the catalogue and holds nothing that could
// paint a caller's screen, and its sort line reads back as it went in.
#include "formats/catalogue.h"
#include "formats/descriptions.h"
#include "fuzz_util.h"

namespace {

void check(const desc::Text& t) {
    FZ_CHECK(t.size() <= desc::kMaxLines);
    for (const std::string& l : t) {
        FZ_CHECK(l.size() <= desc::kMaxWidth);
        for (unsigned char c : l) FZ_CHECK(c >= 0x20 && c != 0x7f);
        FZ_CHECK(l.empty() || l.back() != ' ');
    }
    FZ_CHECK(t.empty() || (!t.front().empty() && !t.back().empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    desc::Text diz = desc::from_text(in);
    check(diz);
    desc::Text bbs, ion;
    for (std::string_view rest = in; !rest.empty();) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        desc::BbsLine b = desc::files_bbs_line(line);
        if (b.kind != desc::BbsLine::none) desc::add_line(bbs, b.text);
        std::string_view name, text;
        if (desc::descript_ion_line(line, name, text)) {
            FZ_CHECK(!name.empty());
            desc::add_line(ion, text);
        }
    }
    desc::finish(bbs);
    desc::finish(ion);
    check(bbs);
    check(ion);
    // Its catalogue entry: lines of at most 79 characters, CR LF, and the
    // sort line gives back the entry.
    catalogue::Entry e{"D:\\DISC042\\UTILS\\", "PKZIP.EXE", size, 0x5a642000, diz};
    catalogue::Entry back;
    FZ_CHECK(catalogue::from_sort_line(catalogue::sort_line(e), back));
    FZ_CHECK(back.dir == e.dir && back.name == e.name && back.size == e.size && back.date == e.date &&
             back.text == e.text);
    std::string text = catalogue::entry_text(e);
    for (size_t at = 0; at < text.size();) {
        size_t crlf = text.find("\r\n", at);
        FZ_CHECK(crlf != std::string::npos && crlf - at <= catalogue::kWidth);
        at = crlf + 2;
    }
    return 0;
}
