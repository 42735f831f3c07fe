#pragma once
// The reason of a failure as the line on standard error gives it: the
// system's own words for a failed system call (as strerror has them), and
// ours where the library found something wrong itself.
#include <string>

#include "morvel_core/error.h"

namespace morvel_core::cli {

// Why error happened.
std::string cause_of(const Error& error);

// "name: why", the part of the line after the program's name.
std::string reason_for(const std::string& name, const Error& error);

// The whole line: "program: reason\n".
std::string reason_line(const char* program, const std::string& reason);

}  // namespace morvel_core::cli
