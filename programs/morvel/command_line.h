#pragma once
// Reading the creator's arguments: three names in order and the options -C,
// -N<count> and -S<size> anywhere among them, letters in either case.
#include <string>
#include <vector>

#include "creator_options.h"

namespace morvel {

// Fills the options or ends the run with exit code 1 after its message; a
// fourth name is refused.
CreatorOptions parse_command_line(const std::vector<std::string>& args);

// The help text printed for --help and when names are missing, with the
// build's date and time.
std::string creator_usage_text();

}  // namespace morvel
