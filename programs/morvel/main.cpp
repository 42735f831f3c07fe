// morvel: writes a diff file from which the new file can be rebuilt out of
// the old one.
#include <string>
#include <vector>

#include "morvel_run.h"

int main(int argc, char** argv) {
  morvel::StdoutConsole console;
  morvel::RunEnvironment env{console};
  return morvel::run_morvel(std::vector<std::string>(argv + 1, argv + argc), env);
}
