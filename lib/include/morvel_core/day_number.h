#pragma once
// Day numbers: the day of the year, 1 for the first of January, up to 366.
// Every diff carries the one it was made on, and a chain is applied in their
// order. Everything here is safe on any thread and never throws.
#include <cstdint>

namespace morvel_core {

inline constexpr std::uint16_t kMaxDayNumber = 366;

// Whether day is one that a diff may carry.
inline constexpr bool is_day_number(std::uint32_t day) { return day >= 1 && day <= kMaxDayNumber; }

// Today's day number, 1 to 366, from the local date (the process's time
// zone).
std::uint16_t today_day_number();

}  // namespace morvel_core
