/*
 * Settles how the old file is cut into blocks: a candidate size comes from the options, is clamped
 * to the largest block, then adjusted until the block count fits 16 bits and is at least 1. Bytes
 * behind the last whole block belong to no block.
 */
#include "creator/block_geometry.h"

#include <algorithm>

#include "creator/creator_messages.h"
#include "platform/failure.h"

namespace mo {

namespace {

std::int64_t round_down_4(std::int64_t v) { return v & ~std::int64_t{3}; }

}  // namespace

BlockGeometry compute_geometry(const CreatorOptions& options, std::int64_t old_size, std::int64_t new_size,
                               Console& console) {
  if (old_size < 8) fail(1, kOldTooSmall);
  if (new_size < 8) fail(1, kNewTooSmall);

  std::int64_t size = 4;
  switch (options.size_option) {
    case SizeOption::none: size = std::max<std::int64_t>(4 * (old_size / 48000), 4); break;
    case SizeOption::block_size: size = round_down_4(options.requested_size); break;
    case SizeOption::block_count: size = round_down_4(old_size / options.requested_count); break;
  }
  // A candidate beyond the largest block is clamped, not cut to 16 bits: few
  // blocks asked for means the largest blocks.
  size = std::min<std::int64_t>(size, kMaxBlockSize);

  std::int64_t count;
  // Rounding down and adding 4 lands above the exact quotient, so the count fits: 1000000 bytes at
  // size 4 give 15, then 12 + 4 = 16, and 62500 blocks. A candidate rounded down to 0 also ends up
  // here, before anything divides by it.
  if (old_size > size * kMaxBlockCount) {
    size = round_down_4(old_size / kMaxBlockCount) + 4;
    count = old_size / size;
  } else if (old_size < size) {
    count = 1;
    size = round_down_4(old_size);
  } else {
    count = old_size / size;
  }

  BlockGeometry geometry;
  geometry.old_size = old_size;
  geometry.new_size = new_size;
  geometry.block_size = static_cast<std::uint16_t>(size);
  geometry.block_count = static_cast<std::uint16_t>(count);
  geometry.dwords_per_block = static_cast<std::uint16_t>(size / 4);
  console.write(format_text("\n Blockgroesse: %i\n Anzahl der Bloecke in der alten Datei: %i\n",
                            static_cast<int>(size), static_cast<int>(count)));
  return geometry;
}

}  // namespace mo
