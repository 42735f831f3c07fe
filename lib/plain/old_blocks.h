#pragma once
// Access to the old file's blocks for byte comparison, read back from the old
// file. The blocks last read are kept, so that a block compared again and
// again (a zero page, say) is read once; and a block asked for right after
// the one before it, as a run of copies goes on, brings the blocks after it
// along in one read, so that a run costs a read per 128 KiB, not one per
// block.
#include <cstdint>
#include <cstring>
#include <memory>

#include "morvel_core/stream.h"

namespace morvel_core::detail {

class OldBlocks {
 public:
  // Bytes of the old file taken per read, here and by the index: whole
  // blocks, at least one.
  static constexpr std::uint32_t kReadAhead = 128 * 1024;

  // old_file delivers every block asked for in full or ends the run; it has
  // block_count whole blocks.
  OldBlocks(RandomAccessSource& old_file, std::uint32_t block_size, std::uint32_t block_count);

  // The bytes of block d; valid until the next call.
  const std::uint8_t* block(std::uint32_t d);

  bool equals(std::uint32_t d, const std::uint8_t* window) { return std::memcmp(block(d), window, block_size_) == 0; }

 private:
  RandomAccessSource& old_file_;
  std::uint32_t block_size_;
  std::uint32_t block_count_;
  std::uint32_t chunk_blocks_;  // blocks one read brings at the most
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t first_ = -1;  // the first block held, -1 for none
  std::uint32_t held_ = 0;   // blocks held
  std::int64_t last_asked_ = -2;
};

}  // namespace morvel_core::detail
