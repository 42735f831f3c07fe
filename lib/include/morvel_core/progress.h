#pragma once
// How far a long call has got, as its progress callback hears it. A plain
// value: copy it freely, on any thread.
#include <cstdint>

namespace morvel_core {

struct Progress {
  std::uint64_t done = 0;   // bytes so far
  std::uint64_t total = 0;  // 0 where it is not known
};

}  // namespace morvel_core
