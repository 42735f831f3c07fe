#pragma once
// Directory search by a name pattern: only the last component may hold
// wildcards. As in the shell, a wildcard never matches "." or "..", and a
// name that begins with "." matches only a pattern whose last component
// begins with "." too. Matches come in ascending byte order of their names,
// so "the first match" is the same on every machine.
#include <string>
#include <vector>

namespace morvel_core::platform {

// Entry names (without their directory) that match the pattern's last
// component. Empty when nothing matches or the directory cannot be read.
std::vector<std::string> search_directory(const std::string& pattern);

}  // namespace morvel_core::platform
