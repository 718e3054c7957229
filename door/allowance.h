// What a visit may copy besides what each disc holds: the caller's
// allowance for today from DOOR.SYS and the sysop's --limit for a visit,
// both over every disc of a shelf.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace door {

// K as DOOR.SYS gives them (lines 30 and 31; a daily maximum of 0 sets
// none), and the sysop's K a visit (0: none).
void set_limits(std::optional<uint64_t> k_today, std::optional<uint64_t> k_daily, uint64_t k_visit);

// `disc`: what the source's disc holds, which the transfer bounds itself.
enum class Refusal { none, disc, today, visit };
// Whether the visit may hold `bytes` in the download directory in all.
Refusal over_limit(uint64_t bytes);
// The caller's line and the record's words for a refusal of `name`.
std::string refusal_line(Refusal r, const std::string& name);
std::string refusal_record(Refusal r);

}  // namespace door
