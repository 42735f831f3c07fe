#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_environment.h"
#include "ostrid_run.h"
#include "platform/open_file_limit.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  morvel_core::platform::take_closed_standard_descriptors();
  // A reader of the report that went away must not end a step halfway.
  morvel_core::platform::fail_writes_to_broken_pipes();
  morvel_core::platform::raise_open_file_limit();
  morvel_core::cli::StdoutConsole console;
  morvel_core::cli::RunEnvironment env{console};
  return morvel_core::cli::run_ostrid(args, env);
}
