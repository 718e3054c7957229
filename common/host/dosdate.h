// The date and time stamp that DOS gives a file, packed as it packs them.
#pragma once
#include <cstdint>

namespace dos {

// A time as DOS keeps it: 2-second steps from 1980 on; what lies before
// 1980 shows as its first day.
inline uint32_t dos_datetime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return 1u << 21 | 1u << 16;
    if (year > 2107) year = 2107;
    return uint32_t(year - 1980) << 25 | uint32_t(month & 15) << 21 | uint32_t(day & 31) << 16 |
           uint32_t(hour & 31) << 11 | uint32_t(minute & 63) << 5 | uint32_t((second / 2) & 31);
}

}  // namespace dos
