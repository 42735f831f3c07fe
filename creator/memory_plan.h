#pragma once
// The memory plan: memory mode holds the old file's blocks in memory when they
// can be had (the file mapped, so the page cache itself is the image), disk
// mode reads blocks back from the old file. The plan also
// yields the allocation figure that the run reports, which users compare
// between runs, so it follows the same table whatever the index needs.
#include <cstdint>

#include "creator/block_geometry.h"
#include "platform/file.h"
#include "platform/mapped_file.h"

namespace mo {

struct MemoryPlan {
  bool memory_mode = false;
  std::uint32_t allocation_total = 0;  // bytes, as reported
  MappedFile old_image;                // memory mode: every whole block of the old file
};

// The reported figure for a geometry, with or without the old image.
std::uint32_t allocation_figure(std::uint32_t block_size, std::uint32_t block_count, std::int64_t old_size,
                                bool with_image);

// Settles the mode: memory mode when it is asked for and the old file's whole
// blocks can be mapped; disk mode otherwise, silently. A mapped old file that
// shrinks under the run ends it with read_failure and exit code 1.
MemoryPlan plan_memory(const BlockGeometry& geometry, bool memory_mode_requested, const File& old_file,
                       const std::string& read_failure);

}  // namespace mo
