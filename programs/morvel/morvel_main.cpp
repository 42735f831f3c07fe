// morvel: writes a diff file from which the new file can be rebuilt out of
// the old one.
#include <string>
#include <vector>

#include "morvel_run.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
  morvel_core::platform::take_closed_standard_descriptors();
  // A diff written into a pipe whose reader went away is a failed write,
  // reported as one, not a silent end.
  morvel_core::platform::fail_writes_to_broken_pipes();
  morvel_core::cli::StdoutConsole console;
  morvel_core::cli::RunEnvironment env{console};
  // A program started without even its own name has no arguments either.
  return morvel_core::cli::run_morvel(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), env);
}
