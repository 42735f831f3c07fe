// morvel: writes a diff file from which the new file can be rebuilt out of
// the old one.
#include <string>
#include <vector>

#include "creator/creator_run.h"

int main(int argc, char** argv) {
  mo::StdoutConsole console;
  mo::RunEnvironment env{console};
  return mo::run_morvel(std::vector<std::string>(argv + 1, argv + argc), env);
}
