#pragma once
// What a run takes from its surroundings besides its arguments: where it
// prints, the local date and the clock. Tests hand in their own.
#include <cstdint>
#include <functional>

#include "cli/console.h"
#include "platform/clock.h"
#include "platform/local_date.h"

namespace morvel {

struct RunEnvironment {
  Console& console;
  std::function<LocalDate()> today = local_date_today;
  std::function<std::uint32_t()> clock = clock_hundredths;
};

}  // namespace morvel
