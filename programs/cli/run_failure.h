#pragma once
// Ending a run: a failure carries its message and exit code up to main, which
// prints the one and returns the other. Nothing between catches it, so a run
// can be driven in-process by tests while behaving like an immediate exit.
#include <string>
#include <utility>

namespace morvel {

struct RunFailure {
  int exit_code;
  std::string message;
};

[[noreturn]] inline void fail(int exit_code, std::string message) { throw RunFailure{exit_code, std::move(message)}; }

}  // namespace morvel
