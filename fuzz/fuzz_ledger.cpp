// Ledgers and drop files of any bytes: a ledger that parses holds only
// names a transfer can make, and writes back to the same bytes' entries;
// a drop file gives a node only as a number.
#include "door.h"
#include "dos/dosname.h"
#include "dropfile.h"
#include "fuzz_util.h"
#include "ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<door::LedgerEntry> entries, again;
    std::vector<std::string> refused, none;
    if (door::parse_ledger(text, entries, refused)) {
        for (const door::LedgerEntry& e : entries)
            FZ_CHECK(dos::is_83(e.name) && e.name == dos::upcased(e.name) && !door::reserved_name(e.name));
        FZ_CHECK(door::parse_ledger(door::ledger_text(entries), again, none) && none.empty());
        FZ_CHECK(again.size() == entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            FZ_CHECK(again[i].name == entries[i].name && again[i].size == entries[i].size &&
                     again[i].time == entries[i].time && again[i].node == entries[i].node);
    }
    for (door::DropKind kind : {door::DropKind::door32, door::DropKind::doorsys}) {
        door::DropFile d = door::parse_dropfile(kind, "DOOR.SYS", text);
        FZ_CHECK(d.node.empty() || door::node_number(d.node));
        FZ_CHECK(!d.handle || *d.handle >= 0);
    }
    return 0;
}
