/*
 * Turns the monotonic clock into hundredths of a second: 2 s and 570,000,000 ns give 257.
 */
#include "platform/clock.h"

#include <ctime>

namespace morvel_core::platform {

std::uint32_t clock_hundredths() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The cast wraps the count at 2^32.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 100u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 10'000'000u);
}

}  // namespace morvel_core::platform
