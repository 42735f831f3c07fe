#pragma once
// A clock counting hundredths of a second, for timing a run.
#include <cstdint>

namespace morvel_core::platform {

std::uint32_t clock_hundredths();

}  // namespace morvel_core::platform
