#pragma once
// The memory plan: memory mode holds the old file's blocks in memory when they
// can be had, disk mode re-reads blocks from the old file. The plan also
// yields the allocation figure that the run reports, which users compare
// between runs, so it follows the same table whatever the index needs.
#include <cstdint>
#include <memory>

#include "creator/block_geometry.h"

namespace mo {

struct MemoryPlan {
  bool memory_mode = false;
  std::uint32_t allocation_total = 0;  // bytes, as reported
  // Memory mode only: room for every whole block of the old file.
  std::unique_ptr<std::uint8_t[], void (*)(void*)> old_image{nullptr, nullptr};
};

// The reported figure for a geometry, with or without the old image.
std::uint32_t allocation_figure(std::uint32_t block_size, std::uint32_t block_count, std::int64_t old_size,
                                bool with_image);

// Settles the mode: memory mode when it is asked for and old size + block size
// + 212988 bytes can be had in one piece; disk mode otherwise, silently.
MemoryPlan plan_memory(const BlockGeometry& geometry, bool memory_mode_requested);

}  // namespace mo
