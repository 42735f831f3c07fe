#pragma once
// Ending a run: a failure carries its message and exit code up to main, which
// prints the one and returns the other. Nothing between catches it, so a run
// can be driven in-process by tests while behaving like an immediate exit.
#include <string>
#include <utility>

namespace morvel_core::cli {

struct RunFailure {
  int exit_code;
  // The fixed message, where the run's report goes.
  std::string message;
  // Why, for one line on standard error after the program's name: the file
  // concerned and the system's reason ("x.dif: Permission denied"), or the
  // reason alone where no file is concerned.
  std::string reason;
  // More for standard error after that line, where there is more to say
  // (whole lines, each with the program's name).
  std::string note = {};
};

[[noreturn]] inline void fail(int exit_code, std::string message, std::string reason, std::string note = {}) {
  throw RunFailure{exit_code, std::move(message), std::move(reason), std::move(note)};
}

}  // namespace morvel_core::cli
