#pragma once
// What a run takes from its surroundings besides its arguments: where it
// prints, the local date and the clock. Tests hand in their own.
#include <cstdint>
#include <functional>

#include "cli/console.h"
#include "platform/clock.h"
#include "platform/local_date.h"

namespace morvel::cli {

struct RunEnvironment {
  Console& console;
  std::function<platform::LocalDate()> today = platform::local_date_today;
  std::function<std::uint32_t()> clock = platform::clock_hundredths;
};

}  // namespace morvel::cli
