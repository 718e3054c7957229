// The ledger in the download directory: one line a transfer, its name,
// size, time and node, after a first line that says what the file is. It
// is put in place whole after each change, so a door killed at any moment
// leaves the ledger before or after; a damaged one keeps nothing.
#include "ledger.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "door.h"
#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "formats/config.h"
#include "host/sysrec.h"

namespace door {

namespace {

const std::string kHead = "shelfpull ledger 1";
// Far beyond the ledger of any area; more is damage.
constexpr size_t kMaxLedgerBytes = 4 << 20;

uint64_t visit_node = 0;
uint64_t keep_s = 0;
bool writing = false;
bool found = false;  // a ledger was there: the purge's changes go into it
// Other nodes' recent files by name, until the purge says which are there.
std::unordered_map<std::string, LedgerEntry> candidates;
std::vector<LedgerEntry> entries;     // what the ledger holds from the purge on
std::unordered_set<std::string> entry_names;  // theirs, so that a visit of many files adds each in one step

void add_entry(LedgerEntry e) {
    if (!entry_names.insert(e.name).second)
        std::erase_if(entries, [&](const LedgerEntry& x) { return x.name == e.name; });
    entries.push_back(std::move(e));
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class N>
bool number(std::string_view s, N& n) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// A name a transfer can have made: a plain 8.3 DOS name in the download
// directory itself, shown to DOS searches, and none of the sysop's or the
// listings'.
bool transfer_name(std::string_view n) {
    return dos::is_83(n) && dos::upcased(n) == n && !reserved_name(std::string(n));
}

void write_ledger() {
    if (!writing) return;
    const std::string path = cfg::datapath + kLedgerName;
    auto out = dos::Replacement::open(path, "wb", kPartName);
    if (!out || !out->stream().write(ledger_text(entries)) || !out->commit())
        sysrec::note(LOG_WARNING, "the ledger %s could not be written", dos::host_path(path).c_str());
}

}  // namespace

std::string ledger_text(const std::vector<LedgerEntry>& es) {
    std::string s = kHead + "\n";
    for (const LedgerEntry& e : es)
        s += dos::strf("%s %llu %lld %llu\n", e.name.c_str(), (unsigned long long)e.size, (long long)e.time,
                       (unsigned long long)e.node);
    return s;
}

bool parse_ledger(const std::string& text, std::vector<LedgerEntry>& out, std::vector<std::string>& refused) {
    out.clear();
    std::string_view t = text;
    if (t.size() > kMaxLedgerBytes || !t.starts_with(kHead + "\n")) return false;
    t.remove_prefix(kHead.size() + 1);
    for (size_t number_of = 2; !t.empty(); ++number_of) {
        size_t nl = t.find('\n');
        if (nl == std::string_view::npos) return false;  // cut short
        std::string_view l = t.substr(0, nl);
        t.remove_prefix(nl + 1);
        std::string_view f[4];
        for (auto& field : f) {
            size_t sp = l.find(' ');
            field = l.substr(0, sp);
            l = sp == std::string_view::npos ? std::string_view() : l.substr(sp + 1);
        }
        LedgerEntry e;
        if (!l.empty() || f[0].empty() || !number(f[1], e.size) || !number(f[2], e.time) || !number(f[3], e.node))
            return false;
        e.name = f[0];
        if (transfer_name(e.name))
            out.push_back(std::move(e));
        else
            refused.push_back(dos::strf("line %zu", number_of) + " names " + sysrec::shown(e.name));
    }
    return true;
}

void loadledger(uint64_t node, uint64_t keep_minutes) {
    visit_node = node;
    keep_s = keep_minutes * 60;
    writing = node != 0 && keep_minutes != 0;
    candidates.clear();
    entries.clear();
    entry_names.clear();
    found = false;
    if (keep_minutes == 0) return;
    const std::string path = cfg::datapath + kLedgerName;
    auto in = dos::fopen(path, "rb");
    if (!in) return;  // no visit on a node has written one yet
    found = true;
    std::string text(kMaxLedgerBytes + 1, '\0');
    text.resize(in->read(text.data(), text.size()));
    bool read = !in->error();
    in->close();
    std::vector<LedgerEntry> all;
    std::vector<std::string> refused;
    if (!read || !parse_ledger(text, all, refused)) {
        sysrec::note(LOG_WARNING, "the ledger %s is damaged: it keeps no file", dos::host_path(path).c_str());
        return;
    }
    for (const std::string& r : refused)
        sysrec::note(LOG_WARNING, "the ledger's %s, which no transfer makes: not kept", r.c_str());
    const int64_t t = now();
    for (LedgerEntry& e : all) {
        // A time to come is no time a visit wrote: it would keep the file for ever.
        if (e.node == visit_node || e.time > t || uint64_t(t - e.time) >= keep_s) continue;
        std::string n = e.name;
        candidates.insert_or_assign(std::move(n), std::move(e));  // a later line of a name is its latest
    }
}

bool spared(const std::string& name, uint64_t size) {
    auto it = candidates.find(name);
    if (it == candidates.end() || it->second.size != size) return false;
    add_entry(it->second);
    return true;
}

std::vector<LedgerEntry> kept_files() {
    candidates.clear();
    // In the order they were transferred, as the listings had them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LedgerEntry& a, const LedgerEntry& b) { return a.time < b.time; });
    if (!entries.empty())
        sysrec::note(LOG_INFO, "kept %zu file%s that callers on other nodes fetched less than %llu min ago",
                     entries.size(), entries.size() == 1 ? "" : "s", (unsigned long long)(keep_s / 60));
    if (found) write_ledger();
    return entries;
}

void ledger_add(const std::string& name, uint64_t size) {
    add_entry({name, size, now(), visit_node});
    write_ledger();
}

}  // namespace door
