// Copying one file off the disc into the download directory, with the
// caller's running byte count.
#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include "formats/config.h"
#include "door.h"
#include "dos/dosio.h"
#include "host/sysrec.h"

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
    return dos::copy(in, out, [&sz](uint64_t n) {
        show_crossed(sz, sz + n);
        sz += n;
        dos::con::hear();
        dos::con::flush();
        return !dos::hangup;
    });
}

// What this visit has put in the download directory, by name, and off
// which disc: a name fetched again replaces its copy, so it counts once, at
// its last size, against the disc it came from last.
struct Placed {
    std::string disc;
    uint64_t size = 0;
};
std::map<std::string, Placed> placed;
std::map<std::string, uint64_t> placed_per_disc;

// Whether `n` bytes under `name` keep the visit within what the source's
// disc holds: files sharing one extent must not fill the BBS's disk. Each
// disc of a shelf bounds only what comes off it.
// A disc's files always tell their size; only a host directory's may not,
// and a host directory sets no limit.
bool within_limit(const std::optional<dos::DiscBound>& cap, const std::string& name, uint64_t n) {
    if (!cap) return true;
    uint64_t others = placed_per_disc[cap->disc];
    auto it = placed.find(name);
    if (it != placed.end() && it->second.disc == cap->disc) others -= it->second.size;
    return n <= cap->bytes && others <= cap->bytes - n;
}

void count_placed(const std::optional<dos::DiscBound>& cap, const std::string& name, uint64_t sz) {
    Placed& at = placed[name];
    placed_per_disc[at.disc] -= at.size;
    at = {cap ? cap->disc : std::string(), sz};
    placed_per_disc[at.disc] += sz;
}

}  // namespace

std::optional<uint64_t> copyfile(const std::string& source, const std::string& name) {
    const std::string ofile = cfg::datapath + name;
    // The destination is made only once the source is open: a missing source
    // must not touch an earlier copy.
    auto in = dos::fopen(source, "rb");
    if (!in) dos::fail("Error opening input file", source);
    const std::optional<dos::DiscBound> cap = in->bound();
    if (!within_limit(cap, name, in->size_hint())) {
        dos::con::line("File " + name + " cannot be transferred, the download limit of this visit is reached");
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
    if (end != CopyEnd::stopped) dos::con::line(kCountWipe);
    in->close();
    if (end == CopyEnd::done && !out->commit()) end = CopyEnd::write_failed;
    out.reset();
    if (end == CopyEnd::stopped) {
        sysrec::note(LOG_NOTICE, "copy of %s stopped after %llu bytes by %s", sysrec::path(source).c_str(),
                     (unsigned long long)sz, dos::signame(dos::hangup));
        leave();
    }
    if (end == CopyEnd::read_failed) dos::fail("Error reading input file", source);
    if (end == CopyEnd::write_failed) dos::fail("Error writing output file", ofile);
    addentry(name, sz);
    count_placed(cap, name, sz);
    sysrec::note(LOG_INFO, "transferred %s, %llu bytes", sysrec::path(source).c_str(), (unsigned long long)sz);
    dos::con::line(dos::strf("   %s     file size is %llu", name.c_str(), (unsigned long long)sz));
    dos::con::line(dos::con::kBlankLine);
    dos::con::line("File has been moved to BBS CDROM files download area #16.");
    dos::con::line(dos::con::kBlankLine);
    return sz;
}

}  // namespace door
