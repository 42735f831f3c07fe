/*
 * Passes the arguments after the program name and a stdout console to run_ostrid, returning its
 * exit code.
 */
#include <string>
#include <vector>

#include "applier/ostrid_run.h"
#include "platform/console.h"
#include "platform/run_environment.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  mo::StdoutConsole console;
  mo::RunEnvironment env{console};
  return mo::run_ostrid(args, env);
}
