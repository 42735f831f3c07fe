/*
 * Adds up the byte count that the run reports as allocated; nothing is allocated here. For 1000
 * blocks of 512 bytes without the image the sum is 337170, which create_diff prints as 329 KB.
 */
#include "creator/memory_plan.h"

namespace mo {

std::uint32_t allocation_figure(std::uint32_t block_size, std::uint32_t block_count, std::int64_t old_size,
                                bool with_image) {
  std::uint64_t total = 131074;                          // bucket starts
  // Six bytes per block, rounded up to a multiple of 4: 3 blocks take 18 bytes and count as 20.
  total += (6 * std::uint64_t{block_count} + 3) & ~3ull;  // index entries
  total += 131072;                                        // bucket fill counters
  total += block_count == 1 ? 8 : 4 * std::uint64_t{block_count};  // block CRCs
  total += 2 * std::uint64_t{block_size == 4 ? 8 : block_size};    // compare buffer and window
  total += 64000;                                                  // transfer buffer
  if (with_image) total += static_cast<std::uint64_t>(old_size + old_size % 4);
  return static_cast<std::uint32_t>(total);
}

MemoryPlan plan_memory(const BlockGeometry& geometry, bool memory_mode_requested) {
  MemoryPlan plan;
  plan.memory_mode = memory_mode_requested;
  plan.allocation_total =
      allocation_figure(geometry.block_size, geometry.block_count, geometry.old_size, plan.memory_mode);
  return plan;
}

}  // namespace mo
