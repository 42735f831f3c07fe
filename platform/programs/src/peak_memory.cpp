#include "platform/peak_memory.h"

#include <sys/resource.h>

namespace morvel_core::platform {

std::optional<std::uint64_t> peak_memory() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss <= 0) return std::nullopt;
  // Linux counts it in KiB.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace morvel_core::platform
