/*
 * Reads old blocks on demand into one buffer that each miss overwrites.
 */
#include "create/old_blocks.h"

namespace morvel {

OldBlocks::OldBlocks(RandomAccessSource& old_file, std::uint32_t block_size)
    : old_file_(old_file), block_size_(block_size), buffer_(new std::uint8_t[block_size]) {}

const std::uint8_t* OldBlocks::block(std::uint32_t d) {
  // cached_ starts at -1, which no d equals, so block 0 is read too.
  if (cached_ != d) {
    old_file_.read_at(buffer_.get(), block_size_, std::int64_t{d} * block_size_);
    cached_ = d;
  }
  return buffer_.get();
}

}  // namespace morvel
