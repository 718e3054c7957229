// Shelf files of any bytes: read whole and in pieces they give the same
// discs, each a valid upper-case 8.3 name once, in order, with a usable path.
#include <algorithm>

#include "dos/dosname.h"
#include "fuzz_util.h"
#include "volumes/shelffile.h"

// The first input byte picks a chunk size and the rest is the shelf text, fed to one parser in a
// single call and to another chunk by chunk. Both are finished before their results are compared.
// The rules for names, paths and line numbers are then checked on the first parser alone, as the
// comparison carries them over to the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // From 1 to 16, since a step of zero would never end the feeding loop; a first byte of 35
    // gives 4.
    const size_t piece = data[0] % 16 + 1;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    shelf::Parser whole, pieces;
    whole.feed(text);
    whole.finish();
    for (size_t i = 0; i < text.size(); i += piece) pieces.feed(text.substr(i, piece));
    pieces.finish();

    FZ_CHECK(whole.discs.size() == pieces.discs.size() && whole.skipped.size() == pieces.skipped.size());
    // An upper bound: two line feeds give 3, even when nothing follows the last.
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    for (size_t i = 0; i < whole.discs.size(); ++i) {
        const shelf::Disc& d = whole.discs[i];
        const std::string_view name = d.name(), path = whole.path(d);
        FZ_CHECK(name == pieces.discs[i].name() && path == pieces.path(pieces.discs[i]) &&
                 d.line == pieces.discs[i].line);
        FZ_CHECK(dos::is_83(name) && name == dos::upcased(name));
        // Strictly less, so a repeated name fails as well as a misplaced one.
        FZ_CHECK(i == 0 || whole.discs[i - 1].name() < name);
        FZ_CHECK(!path.empty() && path.size() <= shelf::kMaxLine && path.find('\0') == std::string::npos);
        FZ_CHECK(path.front() != ' ' && path.front() != '\t' && path.back() != ' ' && path.back() != '\t');
        FZ_CHECK(!shelf::names_shelf(path) && d.line >= 1 && d.line <= lines);
    }
    for (size_t i = 0; i < whole.skipped.size(); ++i) {
        FZ_CHECK(whole.skipped[i].line == pieces.skipped[i].line && whole.skipped[i].why == pieces.skipped[i].why);
        FZ_CHECK(whole.skipped[i].line <= lines && (i == 0 || whole.skipped[i - 1].line < whole.skipped[i].line));
    }
    return 0;
}
