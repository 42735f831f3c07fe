#pragma once
// What a run takes from its surroundings besides its arguments: where it
// prints, the local date and the clock. Tests hand in their own.
#include <cstdint>
#include <functional>
#include <optional>

#include "cli/console.h"
#include "platform/clock.h"
#include "platform/local_date.h"
#include "platform/peak_memory.h"

namespace morvel_core::cli {

struct RunEnvironment {
  Console& console;
  std::function<platform::LocalDate()> today = platform::local_date_today;
  std::function<std::uint32_t()> clock = platform::clock_hundredths;
  std::function<std::optional<std::uint64_t>()> peak_memory = platform::peak_memory;
};

}  // namespace morvel_core::cli
