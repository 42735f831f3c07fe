#include "plain/window_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace morvel_core::detail {

WindowReader::WindowReader(ByteSource& new_file, std::int64_t new_size, std::uint32_t block_size)
    : new_file_(new_file),
      new_size_(new_size),
      block_size_(block_size),
      // Two blocks and then some: a refill moves at most one block's bytes
      // and reads at least 64 KiB.
      capacity_(2 * std::size_t{block_size} + std::size_t{64} * 1024),
      buffer_(new std::uint8_t[capacity_]) {}

void WindowReader::refill(std::int64_t keep_from) {
  // The window moves forward, and by no more than a block: it never skips
  // bytes that were not read yet.
  assert(keep_from >= begin_ && keep_from <= end_);
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(end_ - keep_from, 0));
  if (kept > 0) std::memmove(buffer_.get(), buffer_.get() + (keep_from - begin_), kept);
  begin_ = keep_from;
  const std::size_t room = capacity_ - kept;
  const std::size_t wanted = static_cast<std::size_t>(std::min(static_cast<std::int64_t>(room), new_size_ - end_));
  std::uint8_t* fresh = buffer_.get() + kept;
  new_file_.read(fresh, wanted);
  crc_.update(fresh, wanted);
  end_ += static_cast<std::int64_t>(wanted);
}

std::uint32_t WindowReader::finish_file_crc() {
  while (end_ < new_size_) refill(end_);
  return crc_.value();
}

}  // namespace morvel_core::detail
