/*
 * Cuts a name after its last slash: "dir/a.bin" gives "dir/", "a.bin" an empty view.
 */
#include "platform/directory_prefix.h"

namespace morvel_core::platform {

std::string_view directory_prefix(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

}  // namespace morvel_core::platform
