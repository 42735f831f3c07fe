#pragma once
// Names and name patterns on this platform: the directory prefix of a name
// ends at its last "/", and the last component of a pattern may hold "*" (any
// run of characters) and "?" (one character), matched case-sensitively.
#include <cstddef>
#include <string>
#include <string_view>

namespace morvel {

// Longest name, in bytes, that the programs take; anything longer is refused
// rather than cut, since a cut name names another file.
inline constexpr std::size_t kMaxNameLength = 4095;

// The characters up to and including the last "/", or "" when there is none.
std::string_view directory_prefix(std::string_view name);

// Whether name matches pattern as a whole.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace morvel
