#pragma once
// Block geometry: the size of the blocks the old file is cut into and how many
// whole blocks it holds.
#include <cstdint>

#include "creator/creator_options.h"
#include "platform/console.h"

namespace mo {

inline constexpr std::uint32_t kMaxBlockSize = 65532;
inline constexpr std::uint32_t kMaxBlockCount = 65535;

struct BlockGeometry {
  std::int64_t old_size = 0;
  std::int64_t new_size = 0;
  std::uint16_t block_size = 0;   // a multiple of 4, 4 to 65532
  std::uint16_t block_count = 0;  // 1 to 65535, count * size <= old_size
  std::uint16_t dwords_per_block = 0;
};

// Settles size and count for the given file sizes, or ends the run when a file
// is shorter than 8 bytes. Prints the geometry line.
BlockGeometry compute_geometry(const CreatorOptions& options, std::int64_t old_size, std::int64_t new_size,
                               Console& console);

}  // namespace mo
