#pragma once
// Name patterns as the programs take them: the last component of a pattern
// may hold "*" (any run of characters) and "?" (one character), matched
// case-sensitively.
#include <string_view>

namespace morvel_core::platform {

// Whether name matches pattern as a whole.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace morvel_core::platform
