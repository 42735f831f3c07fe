#pragma once
// A clock counting hundredths of a second, for timing a run.
#include <cstdint>

namespace mo {

std::uint32_t clock_hundredths();

}  // namespace mo
