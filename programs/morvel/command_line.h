#pragma once
// Reading the creator's arguments: three names in order ("-" is one) and the
// options -C, -P, -Z[level], -N<count>, -S<size>, -D<day>, -K<file> and -Q
// anywhere among them, letters in either case, each with a long name too
// (--zstd=19); "--" before names that begin with "-".
#include <string>
#include <vector>

#include "creator_options.h"

namespace morvel_core::cli {

// Fills the options or ends the run with exit code 1 after its message; a
// fourth name is refused.
CreatorOptions parse_command_line(const std::vector<std::string>& args);

// Whether the diff's name, the third, is "-": the diff then goes to standard
// output. Looked at before the arguments are read, since it decides where
// everything else is printed.
bool diff_goes_to_standard_output(const std::vector<std::string>& args);

// Whether -q (--quiet) is among the arguments: looked at before they are
// read, since it decides whether the report is printed at all.
bool quiet_requested(const std::vector<std::string>& args);

// Lines for standard error about arguments not taken as given (unknown
// letters, requests that count only alone); empty where there are none.
std::string creator_argument_warnings(const std::vector<std::string>& args);
// After a failure: what an option whose value was given apart from it was
// meant as ("-z 19" for "-z19"); empty where there is none.
std::string creator_argument_hints(const std::vector<std::string>& args);

// The usage text printed when names are missing, with the build's date and
// time.
std::string creator_usage_text();

// The help text printed for --help and -h: every option, the forms of names,
// what happens to the files, the exit codes, examples.
std::string creator_help_text();

}  // namespace morvel_core::cli
