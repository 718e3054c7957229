// The caller's allowance and the sysop's limit, in bytes.
#include "allowance.h"

#include "dos/dosio.h"

namespace door {

namespace {
// Both are in bytes. Empty means no limit, while 0 is a real limit that any larger total exceeds.
std::optional<uint64_t> today_left, visit_max;
// The same limits in K as given, kept for the wording of refusal_record.
uint64_t k_had = 0, k_day = 0, k_visit_max = 0;
}  // namespace

void set_limits(std::optional<uint64_t> k_today, std::optional<uint64_t> k_daily, uint64_t k_visit) {
    today_left.reset();
    visit_max.reset();
    // Without both counts, or with a daily maximum of 0, today stays unlimited.
    if (k_today && k_daily && *k_daily > 0) {
        k_had = *k_today;
        k_day = *k_daily;
        // Comparing first keeps the unsigned subtraction from wrapping: 500 K of 2000 K leaves
        // 1500 * 1024 = 1536000 bytes, 2500 K of 2000 K leaves 0.
        today_left = k_day > k_had ? (k_day - k_had) * 1024 : 0;
    }
    k_visit_max = k_visit;
    if (k_visit > 0) visit_max = k_visit * 1024;
}

// A total equal to a limit still passes. Today's allowance is tested first, so it is the one named
// when both are exceeded.
Refusal over_limit(uint64_t bytes) {
    if (today_left && bytes > *today_left) return Refusal::today;
    if (visit_max && bytes > *visit_max) return Refusal::visit;
    return Refusal::none;
}

std::string refusal_line(Refusal r, const std::string& name) {
    if (r == Refusal::today) return "File " + name + " cannot be transferred, your download limit for today is reached";
    return "File " + name + " cannot be transferred, the download limit of this visit is reached";
}

std::string refusal_record(Refusal r) {
    if (r == Refusal::today)
        return dos::strf("the caller's download limit for today (%llu K of %llu K fetched before the visit)",
                         (unsigned long long)k_had, (unsigned long long)k_day);
    if (r == Refusal::visit) return dos::strf("the --limit of %llu K a visit", (unsigned long long)k_visit_max);
    return "the download limit of this visit";  // what the disc holds, as it always said
}

}  // namespace door
