#pragma once
// The directory part of a name on this platform: it ends at the name's last
// "/".
#include <string_view>

namespace morvel_core::platform {

// The characters up to and including the last "/", or "" when there is none.
std::string_view directory_prefix(std::string_view name);

}  // namespace morvel_core::platform
