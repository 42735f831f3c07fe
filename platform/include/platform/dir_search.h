#pragma once
// Directory search by a name pattern: only the last component may hold
// wildcards. Every entry takes part, "." and ".." included, and matches come in
// ascending byte order of their names, so "the first match" is the same on
// every machine.
#include <string>
#include <vector>

namespace morvel {

// Entry names (without their directory) that match the pattern's last
// component. Empty when nothing matches or the directory cannot be read.
std::vector<std::string> search_directory(const std::string& pattern);

}  // namespace morvel
