#pragma once
// One step's first half as ostrid runs it, for tests and fuzz targets that
// hold the applier to what the program prints: the diff's line, and every
// failure as the run's message and exit code.
#include <cstdint>
#include <string>

#include "cli/console.h"
#include "morvel_core/chain.h"
#include "step_report.h"

namespace morvel_core::test {

// Rebuilds diff_name over old_name into temp_name, printing the diff's line;
// every failure ends the run (RunFailure) with its message and exit code.
// Returns the diff's day.
inline std::uint16_t ostrid_step(const std::string& old_name, const std::string& diff_name,
                                 const std::string& temp_name, cli::Console& console) {
  cli::ConsoleObserver observer(console);
  try {
    return rebuild(old_name, diff_name, temp_name, &observer).result().day;
  } catch (const Error& error) {
    fail_with(error, observer);
  }
}

}  // namespace morvel_core::test
