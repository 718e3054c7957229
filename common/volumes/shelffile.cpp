// The shelf file's grammar. Blanks are spaces and tabs; a line ends at LF,
// and a CR just before it belongs to the line end.
#include "volumes/shelffile.h"

#include <algorithm>

#include "host/ascii.h"

namespace shelf {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool names_shelf(std::string_view path) {
    constexpr std::string_view ext = ".shelf";
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.size() >= ext.size() && dos::iequal(last.substr(last.size() - ext.size()), ext);
}

void Parser::expect(size_t lines, size_t bytes) {
    // "A b" and its line end is the shortest line that names a disc.
    discs.reserve(std::min(lines, bytes / 4 + 1));
    if (keep_paths) paths.reserve(bytes);
}

void Parser::feed(std::string_view bytes) {
    while (!bytes.empty() && !stopped_) {
        size_t lf = bytes.find('\n');
        std::string_view piece = bytes.substr(0, lf);
        const bool whole = lf != std::string_view::npos && line_.empty() && !cut_;
        if (!whole) {
            // Past the limit only the start is kept: it still tells a comment.
            size_t room = kMaxLine + 1 - std::min(line_.size(), kMaxLine + 1);
            line_.append(piece.substr(0, room));
            if (piece.size() > room) cut_ = true;
        }
        if (lf == std::string_view::npos) {
            fed_ += bytes.size();
            return;
        }
        // A line that lies whole in this piece is read where it lies.
        take_line(whole ? piece : std::string_view(line_), cut_ || piece.size() > kMaxLine + 1);
        line_.clear();
        cut_ = false;
        fed_ += lf + 1;
        line_at_ = fed_;
        bytes.remove_prefix(lf + 1);
    }
}

void Parser::finish() {
    if (stopped_) return;
    if (!line_.empty() || cut_) take_line(line_, cut_);
    std::string().swap(line_);
    if (each) return;
    // Of the lines that name one disc, the first keeps it. In place: a
    // stable sort would take a copy of the table. NUL-padded names compare
    // as the names do.
    auto by_name = [](const Disc& a, const Disc& b) {
        int c = std::memcmp(a.dos, b.dos, sizeof a.dos);
        return c != 0 ? c < 0 : a.line < b.line;
    };
    if (!std::is_sorted(discs.begin(), discs.end(), by_name)) std::sort(discs.begin(), discs.end(), by_name);
    size_t kept = 0;
    for (size_t i = 0; i < discs.size(); ++i) {
        if (kept && std::memcmp(discs[kept - 1].dos, discs[i].dos, sizeof discs[i].dos) == 0)
            skipped.push_back({discs[i].line, "the name of line " + std::to_string(discs[kept - 1].line) + " again"});
        else
            discs[kept++] = discs[i];
    }
    discs.resize(kept);
    std::sort(skipped.begin(), skipped.end(), [](const Skipped& a, const Skipped& b) { return a.line < b.line; });
}

void Parser::take_line(std::string_view l, bool cut) {
    ++number_;
    const char* const start = l.data();
    if (!l.empty() && l.back() == '\r' && !cut) l.remove_suffix(1);
    if (l.size() > kMaxLine) {
        l = l.substr(0, kMaxLine);
        cut = true;
    }
    l = trimmed(l);
    auto skip = [&](std::string why) { skipped.push_back({number_, std::move(why)}); };
    if (l.empty() && !cut) {
    } else if (!l.empty() && l.front() == '#') {
    } else if (line_at_ > kMaxFile - kMaxLine - 2) {
        skip("past the first 4 GiB of the file");
    } else if (cut) {
        skip("longer than " + std::to_string(kMaxLine) + " bytes");
    } else {
        size_t gap = std::find_if(l.begin(), l.end(), blank) - l.begin();
        std::string_view name = l.substr(0, gap), path = trimmed(l.substr(gap));
        if (!dos::is_83(name)) {
            skip("the name is not a DOS name of 8.3 characters");
        } else if (path.empty()) {
            skip("no path after the name");
        } else if (path.find('\0') != std::string_view::npos) {
            skip("the path holds a NUL byte");
        } else if (names_shelf(path)) {
            skip("the path names a shelf");
        } else {
            Disc d;
            name.copy(d.dos, sizeof d.dos);
            for (char& c : d.dos) c = dos::upper(c);
            d.path_at = keep_paths ? uint32_t(paths.size()) : uint32_t(line_at_ + uint64_t(path.data() - start));
            d.path_len = uint32_t(path.size());
            d.line = uint32_t(number_);
            if (each) {
                if (!each(d)) stopped_ = true;
                return;
            }
            if (keep_paths) paths.append(path);
            discs.push_back(d);
        }
    }
}

}  // namespace shelf
