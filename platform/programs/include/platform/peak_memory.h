#pragma once
// The most memory the process has held at once so far.
#include <cstdint>
#include <optional>

namespace morvel_core::platform {

// Its peak resident set in bytes; nothing where the system cannot tell.
std::optional<std::uint64_t> peak_memory();

}  // namespace morvel_core::platform
