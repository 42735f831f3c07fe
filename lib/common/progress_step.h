#pragma once
// How often a long call tells its caller of its progress: every this many
// bytes, enough for a display to move and few enough to cost nothing.
#include <cstdint>

namespace morvel_core::detail {

inline constexpr std::uint64_t kProgressStep = 16u << 20;

}  // namespace morvel_core::detail
