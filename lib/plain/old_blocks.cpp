#include "plain/old_blocks.h"

#include <algorithm>
#include <cassert>

namespace morvel_core::detail {

OldBlocks::OldBlocks(RandomAccessSource& old_file, std::uint32_t block_size, std::uint32_t block_count)
    : old_file_(old_file),
      block_size_(block_size),
      block_count_(block_count),
      chunk_blocks_(std::max<std::uint32_t>(1, kReadAhead / block_size)),
      buffer_(new std::uint8_t[std::size_t{chunk_blocks_} * block_size]) {}

const std::uint8_t* OldBlocks::block(std::uint32_t d) {
  assert(d < block_count_);
  const bool follows = d == last_asked_ + 1;
  last_asked_ = d;
  if (first_ >= 0 && d >= first_ && d < first_ + held_) {
    return buffer_.get() + std::size_t{d - static_cast<std::uint32_t>(first_)} * block_size_;
  }
  // A lone block where the blocks asked for jump about; from the second
  // block of a run on, the blocks that follow too.
  const std::uint32_t n = follows ? std::min(chunk_blocks_, block_count_ - d) : 1;
  old_file_.read_at(buffer_.get(), std::size_t{n} * block_size_, std::uint64_t{d} * block_size_);
  first_ = d;
  held_ = n;
  return buffer_.get();
}

}  // namespace morvel_core::detail
