/*
 * Hands out old blocks as pointers into the image or into one buffer, which the next read
 * overwrites.
 */
#include "creator/old_blocks.h"

namespace mo {

OldBlocks::OldBlocks(const std::uint8_t* image, std::uint32_t block_size)
    : image_(image), block_size_(block_size) {}

OldBlocks::OldBlocks(RandomAccessSource& old_file, std::uint32_t block_size)
    : old_file_(&old_file), block_size_(block_size), buffer_(new std::uint8_t[block_size]) {}

const std::uint8_t* OldBlocks::block(std::uint32_t d) {
  if (image_ != nullptr) return image_ + std::size_t{d} * block_size_;
  // cached_ starts at -1, which no block number equals, so the first call reads.
  if (cached_ != d) {
    old_file_->read_at(buffer_.get(), block_size_, std::int64_t{d} * block_size_);
    cached_ = d;
  }
  return buffer_.get();
}

}  // namespace mo
