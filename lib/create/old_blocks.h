#pragma once
// Access to the old file's blocks for byte comparison, read back from the old
// file. The last block read is kept, so that a block compared again and again
// (a zero page, say) is read once.
#include <cstdint>
#include <cstring>
#include <memory>

#include "morvel/stream.h"

namespace morvel {

class OldBlocks {
 public:
  // old_file delivers every block asked for in full or ends the run.
  OldBlocks(RandomAccessSource& old_file, std::uint32_t block_size);

  // The bytes of block d; valid until the next call.
  const std::uint8_t* block(std::uint32_t d);

  bool equals(std::uint32_t d, const std::uint8_t* window) {
    return std::memcmp(block(d), window, block_size_) == 0;
  }

 private:
  RandomAccessSource& old_file_;
  std::uint32_t block_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t cached_ = -1;
};

}  // namespace morvel
