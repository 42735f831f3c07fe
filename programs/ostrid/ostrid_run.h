#pragma once
// One run of ostrid, from its arguments to its exit code.
#include <string>
#include <vector>

#include "cli/run_environment.h"

namespace morvel_core::cli {

// args are the command-line arguments without the program name: old name,
// new name, diff name. Prints everything to env.console and returns the
// exit code.
int run_ostrid(const std::vector<std::string>& args, RunEnvironment& env);

}  // namespace morvel_core::cli
