// Reading DOOR32.SYS, DOOR.SYS and DORINFOx.DEF for the record, the
// caller's time left and allowance, and the handed-over line. Lines count
// from 1, as the formats' own tables do.
#include "dropfile.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "host/ascii.h"
#include "host/textfile.h"

namespace door {

namespace {

// Far beyond any real drop file (DOOR.SYS has 52 short lines).
constexpr size_t kMaxDropBytes = 64 * 1024;

std::string basename_of(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        out.push_back(l);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Line n (from 1), trimmed; empty when the file is shorter.
std::string_view line(const std::vector<std::string_view>& ls, size_t n) {
    return n >= 1 && n <= ls.size() ? trimmed(ls[n - 1]) : std::string_view();
}

// A count of minutes or seconds: digits only; anything else is no limit.
std::optional<uint64_t> count(std::string_view s) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::optional<uint64_t> minutes(std::string_view s) {
    auto n = count(s);
    if (n && *n > UINT64_MAX / 60) return std::nullopt;
    return n ? std::optional<uint64_t>(*n * 60) : std::nullopt;
}

// A count of K, which the door turns into bytes.
std::optional<uint64_t> kilobytes(std::string_view s) {
    auto n = count(s);
    if (n && *n > UINT64_MAX / 1024) return std::nullopt;
    return n;
}

// The node line: kept only when it is a node number.
void take_node(DropFile& d, std::string_view s, const char* where) {
    if (s.empty()) return;
    if (node_number(std::string(s)))
        d.node = std::string(s);
    else
        d.problems.push_back(std::string(where) + " is no node number");
}

}  // namespace

std::optional<unsigned> node_number(const std::string& text) {
    auto n = count(text);
    if (!n || *n > kMaxNode) return std::nullopt;
    return unsigned(*n);
}

DropKind drop_kind(const std::string& path) {
    std::string name = dos::upcased(basename_of(path));
    if (name == "DOOR32.SYS") return DropKind::door32;
    if (name == "DOOR.SYS") return DropKind::doorsys;
    if (name.size() == 12 && name.compare(0, 7, "DORINFO") == 0 && name.compare(8, 4, ".DEF") == 0 &&
        std::isalnum(static_cast<unsigned char>(name[7])))
        return DropKind::dorinfo;
    return DropKind::none;
}

DropFile parse_dropfile(DropKind kind, const std::string& name, const std::string& text) {
    DropFile d;
    auto ls = lines_of(text);
    switch (kind) {
    case DropKind::door32: {  // 1 comm type, 2 its handle, 6 real name, 7 handle, 9 minutes left, 11 node
        d.user = std::string(line(ls, 7).empty() ? line(ls, 6) : line(ls, 7));
        d.seconds_left = minutes(line(ls, 9));
        take_node(d, line(ls, 11), "line 11");
        d.socket = line(ls, 1) == "2";
        auto h = count(line(ls, 2));
        if (h && *h <= uint64_t(INT32_MAX))
            d.handle = int(*h);
        else if (d.socket)
            d.problems.push_back("line 2 is no descriptor number");
        break;
    }
    case DropKind::doorsys: {  // 4 node, 10 user's name, 18 seconds left, 30-31 K today and a day
        take_node(d, line(ls, 4), "line 4");
        d.user = std::string(line(ls, 10));
        d.seconds_left = count(line(ls, 18));
        d.k_today = kilobytes(line(ls, 30));
        d.k_daily = kilobytes(line(ls, 31));
        if (!line(ls, 31).empty() && (!d.k_today || !d.k_daily)) {
            d.problems.push_back("lines 30 and 31 are no counts of K");
            d.k_today = d.k_daily = std::nullopt;
        }
        break;
    }
    case DropKind::dorinfo: {  // the node is in the file's name; 7-8 first and last name, 12 minutes left
        std::string base = dos::upcased(basename_of(name));
        d.node = base.size() > 7 ? base.substr(7, 1) : "";
        std::string first(line(ls, 7)), last(line(ls, 8));
        d.user = last.empty() ? first : first.empty() ? last : first + " " + last;
        d.seconds_left = minutes(line(ls, 12));
        break;
    }
    case DropKind::none:
        break;
    }
    return d;
}

DropFile dropfile(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        DropKind kind = drop_kind(argv[i]);
        if (kind == DropKind::none) continue;
        DropFile none;
        none.path = argv[i];
        auto refused = [&](std::string why) {
            none.problems.push_back(std::move(why));
            return none;
        };
        std::string text, why;
        if (!dos::read_settings(argv[i], kMaxDropBytes, text, why)) return refused(why);
        DropFile d = parse_dropfile(kind, argv[i], text);
        d.path = argv[i];
        return d;
    }
    return {};
}

}  // namespace door
