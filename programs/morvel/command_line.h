#pragma once
// Reading the creator's arguments: three names in order ("-" is one) and the
// options -C, -P, -Z[level], -N<count>, -S<size> and -D<day> anywhere among
// them, letters in either case.
#include <string>
#include <vector>

#include "creator_options.h"

namespace morvel::cli {

// Fills the options or ends the run with exit code 1 after its message; a
// fourth name is refused.
CreatorOptions parse_command_line(const std::vector<std::string>& args);

// Whether the diff's name, the third, is "-": the diff then goes to standard
// output. Looked at before the arguments are read, since it decides where
// everything else is printed.
bool diff_goes_to_standard_output(const std::vector<std::string>& args);

// The usage text printed when names are missing, with the build's date and
// time.
std::string creator_usage_text();

// The help text printed for --help and -h: every option, the forms of names,
// what happens to the files, the exit codes, examples.
std::string creator_help_text();

}  // namespace morvel::cli
