#pragma once
// The creator's run, from the banner to the report. Driven by main, or by
// tests in-process with their own console, date and clock.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_environment.h"

namespace morvel_core::cli {

// Runs morvel with its arguments (without the program name); returns the
// exit code: 0 after a complete run, 1 after any failure.
int run_morvel(const std::vector<std::string>& args, RunEnvironment& env);

// The two report lines for a run's clock readings, new file size and diff
// size.
std::string statistics_text(std::uint32_t start_ticks, std::uint32_t end_ticks, std::int64_t new_size,
                            std::int64_t diff_length);

}  // namespace morvel_core::cli
