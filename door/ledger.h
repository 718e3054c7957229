// The ledger: which files visits on which node put in a shared download
// directory, and when, so that a visit on one node does not clear what a
// caller on another fetched a minute ago.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace door {

// Hidden from DOS searches, so no purge or caller ever sees it.
inline const std::string kLedgerName = ".shelfpull.ledger";

struct LedgerEntry {
    std::string name;  // a plain DOS name in the download directory
    uint64_t size = 0;
    int64_t time = 0;  // seconds since the epoch
    uint64_t node = 0;
};

// The ledger's bytes, and the entries back; false for a ledger that is
// damaged anywhere (it then keeps nothing). Entries whose name no transfer
// could have made are left out, each told in `refused`.
std::string ledger_text(const std::vector<LedgerEntry>& entries);
bool parse_ledger(const std::string& text, std::vector<LedgerEntry>& entries, std::vector<std::string>& refused);

// Reads the ledger of the locked download directory, before the purge:
// the files other nodes transferred less than keep_minutes ago may stay.
// node 0 knows no node; keep_minutes 0 spares nothing and writes no ledger.
void loadledger(uint64_t node, uint64_t keep_minutes);
// Whether the purge spares this file (the size the search shows).
bool spared(const std::string& name, uint64_t size);
// The spared files, in the order they came, once the purge is done; the
// ledger is written again with them alone.
std::vector<LedgerEntry> kept_files();
// A transfer of this visit, which the ledger then holds.
void ledger_add(const std::string& name, uint64_t size);

}  // namespace door
