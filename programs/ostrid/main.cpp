/*
 * Turns the process arguments into a list, runs ostrid on the real console and returns its exit
 * code.
 */
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_environment.h"
#include "ostrid_run.h"

int main(int argc, char** argv) {
  // Skips the program name; with argc 0 both ends are argv and the list stays empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  morvel::StdoutConsole console;
  morvel::RunEnvironment env{console};
  return morvel::run_ostrid(args, env);
}
