// Copying one file off the disc into the download directory, with the
// caller's running byte count.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>

#include "formats/config.h"
#include "door.h"
#include "dos/dosio.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "host/sysrec.h"
#include "ledger.h"
#include "allowance.h"

namespace door {

namespace {

using dos::CopyEnd;  // `stopped`: the caller hung up

constexpr uint64_t kStep = 10000;  // the caller sees every ten thousand bytes
// Spaces over the last count, as wide as a count line can run.
const std::string kCountWipe(55, ' ');

// "    %llu bytes transferred\r", built by hand: a large file shows tens of
// thousands of counts, and printf was most of the copy's own time.
void show_count(uint64_t sz) {
    static constexpr std::string_view tail = " bytes transferred\r";
    char text[4 + 20 + tail.size()] = {' ', ' ', ' ', ' '};
    char* end = std::to_chars(text + 4, text + 24, sz).ptr;
    end = std::copy(tail.begin(), tail.end(), end);
    dos::con::out(std::string_view(text, size_t(end - text)));
}

// The counts a byte-at-a-time copy would have shown while moving from..to.
void show_crossed(uint64_t from, uint64_t to) {
    for (uint64_t k = (from / kStep + 1) * kStep; k <= to; k += kStep) show_count(k);
}

// The host layer moves the bytes; each block it lands shows the counts it
// crossed, and a hang-up stops it. Between blocks the caller is heard: a
// telnet client waits for its replies, and a Ctrl-C must not wait for the end.
CopyEnd copy_blocks(dos::Stream& in, dos::Stream& out, uint64_t& sz) {
    if (dos::hangup) return CopyEnd::stopped;
    const uint64_t size = in.size_hint();
    return dos::copy(in, out, [&sz, size](uint64_t n) {
        show_crossed(sz, sz + n);
        sz += n;
        dos::con::hear();
        // The counts of a file's last block go out with the lines that
        // follow it at once.
        if (size == 0 || sz < size) dos::con::flush();
        // The caller's time left ends it too.
        return !dos::hangup && !dos::con::time_up();
    });
}

// What this visit has put in the download directory. Each file's bytes
// are there once, however many names hold them (one name's again, or
// another name of the same bytes, linked to the first), and count once,
// against the disc they came off first: files sharing one extent must not
// fill the BBS's disk, and an honest disc's hard links all come.
struct Bytes {
    std::string disc;
    uint64_t size = 0;
    std::set<std::string> names;  // in the download directory
};
std::map<std::string, Bytes> bytes_by_key;
std::map<std::string, std::string> key_of;  // by name in the download directory
std::map<std::string, uint64_t> placed_per_disc;
uint64_t placed_total = 0;  // over every disc, for the caller's and the sysop's limits

// A file's bytes by their identity; bytes a volume cannot name are a name's own.
std::string key(const std::string& id, const std::string& name) { return id.empty() ? '\0' + name : id; }

// Whether `n` more bytes under `name` keep the visit within what the
// source's disc holds; the bytes the name held go when no other name holds
// them. Each disc of a shelf bounds only what comes off it. A disc's files
// always tell their size; only a host directory's may not, and a host
// directory sets no limit.
bool within_limit(const std::optional<dos::DiscBound>& cap, const std::string& name, uint64_t n) {
    if (!cap) return true;
    uint64_t others = placed_per_disc[cap->disc];
    auto it = key_of.find(name);
    if (it != key_of.end()) {
        const Bytes& b = bytes_by_key[it->second];
        if (b.disc == cap->disc && b.names.size() == 1) others -= b.size;
    }
    return n <= cap->bytes && others <= cap->bytes - n;
}

void count_placed(const std::optional<dos::DiscBound>& cap, const std::string& name, const std::string& k,
                  uint64_t sz) {
    auto it = key_of.find(name);
    if (it != key_of.end()) {
        auto old = bytes_by_key.find(it->second);
        old->second.names.erase(name);
        if (old->second.names.empty()) {
            placed_per_disc[old->second.disc] -= old->second.size;
            placed_total -= old->second.size;
            bytes_by_key.erase(old);
        }
    }
    key_of[name] = k;
    Bytes& b = bytes_by_key[k];
    if (b.names.empty()) {
        b.disc = cap ? cap->disc : std::string();
        b.size = sz;
        placed_per_disc[b.disc] += sz;
        placed_total += sz;
    }
    b.names.insert(name);
}

// Another name in the download directory that already holds these bytes,
// linked to `name` in its place; false when there is none or the link fails:
// then the file is copied (a name asked for again alone is copied again).
bool linked(const std::string& k, const std::string& name) {
    auto it = bytes_by_key.find(k);
    if (it == bytes_by_key.end()) return false;
    for (const std::string& other : it->second.names)
        if (other != name && dos::link(cfg::datapath + other, cfg::datapath + name, kPartName) == 0) return true;
    return false;
}

std::optional<uint64_t> placed_file(const std::string& source, const std::string& name,
                                    const std::optional<dos::DiscBound>& cap, const std::string& k, uint64_t sz);

}  // namespace

std::string refused_by;

std::optional<uint64_t> copyfile(const std::string& source, const std::string& name) {
    const std::string ofile = cfg::datapath + name;
    // The destination is made only once the source is open: a missing source
    // must not touch an earlier copy.
    auto in = dos::fopen(source, "rb");
    if (!in) dos::fail("Error opening input file", source);
    const std::optional<dos::DiscBound> cap = in->bound();
    const std::string k = key(in->identity(), name);
    if (linked(k, name)) {
        // The caller sees the transfer a copy would show.
        const uint64_t sz = bytes_by_key[k].size;
        in->close();
        dos::con::line("Moving file to BBS harddisk, please wait.....");
        show_count(0);
        show_crossed(0, sz);
        dos::con::line(kCountWipe);
        return placed_file(source, name, cap, k, sz);
    }
    if (!within_limit(cap, name, in->size_hint())) {
        dos::con::line(refusal_line(Refusal::disc, name));
        refused_by = refusal_record(Refusal::disc);
        return std::nullopt;
    }
    // What the visit holds without what this name held alone, which goes.
    uint64_t after = placed_total;
    if (auto again = key_of.find(name); again != key_of.end()) {
        const Bytes& b = bytes_by_key[again->second];
        if (b.names.size() == 1) after -= b.size;
    }
    Refusal r = over_limit(after > UINT64_MAX - in->size_hint() ? UINT64_MAX : after + in->size_hint());
    if (r != Refusal::none) {
        dos::con::line(refusal_line(r, name));
        refused_by = refusal_record(r);
        return std::nullopt;
    }
    // The copy grows where no DOS search shows it and takes its own name only
    // when whole: the BBS never offers half a file, and a failed copy leaves
    // an earlier good one in place.
    auto out = dos::Replacement::open(ofile, "wb", kPartName);
    if (!out) dos::fail("Error opening output file", ofile);
    dos::con::line("Moving file to BBS harddisk, please wait.....");
    uint64_t sz = 0;
    show_count(sz);
    CopyEnd end = copy_blocks(*in, out->stream(), sz);
    // A caller whose time ran out still reads the screen.
    if (end != CopyEnd::stopped || !dos::hangup) dos::con::line(kCountWipe);
    in->close();
    if (end == CopyEnd::done && !out->commit()) end = CopyEnd::write_failed;
    out.reset();
    if (end == CopyEnd::stopped) {
        sysrec::note(LOG_NOTICE, "copy of %s stopped after %llu bytes by %s", source.c_str(),
                     (unsigned long long)sz, dos::hangup ? dos::signame(dos::hangup) : "the time limit");
        if (!dos::hangup) out_of_time();
        leave();
    }
    if (end == CopyEnd::read_failed) dos::fail("Error reading input file", source);
    if (end == CopyEnd::write_failed) dos::fail("Error writing output file", ofile);
    return placed_file(source, name, cap, k, sz);
}

namespace {

// A file in place under its name: listed, counted, told.
std::optional<uint64_t> placed_file(const std::string& source, const std::string& name,
                                    const std::optional<dos::DiscBound>& cap, const std::string& k, uint64_t sz) {
    addentry(name, sz);
    ledger_add(name, sz);
    count_placed(cap, name, k, sz);
    sysrec::note(LOG_INFO, "transferred %s, %llu bytes", source.c_str(), (unsigned long long)sz);
    dos::con::line(dos::strf("   %s     file size is %llu", name.c_str(), (unsigned long long)sz));
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("File has been moved to BBS CDROM files download area #16.");
    dos::con::line(dos::con::kBlankLine);
    return sz;
}

}  // namespace

}  // namespace door
