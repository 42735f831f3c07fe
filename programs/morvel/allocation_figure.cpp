// Memory mode was meant to hold the whole old file in memory so that
// candidates could be compared without reading blocks back; the library
// compares each window with at most a few old blocks, read back through the
// page cache, which costs less than holding or mapping an image. The two
// modes therefore work alike and give the same diff; the figure is still the
// one each mode has always reported.
#include "allocation_figure.h"

namespace morvel_core::cli {

std::uint32_t allocation_figure(const BlockGeometry& geometry, bool memory_mode) {
  const std::uint64_t block_count = geometry.block_count;
  const std::uint64_t block_size = geometry.block_size;
  std::uint64_t total = 131074;                     // bucket starts
  total += (6 * block_count + 3) & ~3ull;           // index entries
  total += 131072;                                  // bucket fill counters
  total += block_count == 1 ? 8 : 4 * block_count;  // block CRCs
  total += 2 * (block_size == 4 ? 8 : block_size);  // compare buffer and window
  total += 64000;                                   // transfer buffer
  if (memory_mode) total += geometry.old_size + geometry.old_size % 4;
  return static_cast<std::uint32_t>(total);
}

}  // namespace morvel_core::cli
