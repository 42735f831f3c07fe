#pragma once
// The memory plan. Memory mode was meant to hold the whole old file in memory
// so that candidates could be compared without reading blocks back; this
// creator compares each window with at most a few old blocks, read back
// through the page cache, which costs less than holding or mapping an image
// (on a virtual machine a mapping of a gigabyte costs more than reading it).
// The two modes therefore work alike and give the same diff; the plan still
// yields the allocation figure that the run reports for the mode asked for,
// which users compare between runs.
#include <cstdint>

#include "creator/block_geometry.h"

namespace mo {

struct MemoryPlan {
  bool memory_mode = false;
  std::uint32_t allocation_total = 0;  // bytes, as reported
};

// The reported figure for a geometry, with or without the old image.
std::uint32_t allocation_figure(std::uint32_t block_size, std::uint32_t block_count, std::int64_t old_size,
                                bool with_image);

MemoryPlan plan_memory(const BlockGeometry& geometry, bool memory_mode_requested);

}  // namespace mo
