#pragma once
// Access to the old file's blocks for byte comparison: from the old image in
// memory mode, or read back from the old file in disk mode. Disk mode keeps
// the last block it read, so that a block compared again and again (a zero
// page, say) is read once.
#include <cstdint>
#include <cstring>
#include <memory>

#include "format/byte_stream.h"

namespace mo {

class OldBlocks {
 public:
  // Memory mode: image holds every whole block.
  OldBlocks(const std::uint8_t* image, std::uint32_t block_size);
  // Disk mode: blocks are read from old_file, which delivers them in full or
  // ends the run.
  OldBlocks(RandomAccessSource& old_file, std::uint32_t block_size);

  bool in_memory() const { return image_ != nullptr; }

  // The bytes of block d; valid until the next call.
  const std::uint8_t* block(std::uint32_t d);

  bool equals(std::uint32_t d, const std::uint8_t* window) {
    return std::memcmp(block(d), window, block_size_) == 0;
  }

 private:
  const std::uint8_t* image_ = nullptr;
  RandomAccessSource* old_file_ = nullptr;
  std::uint32_t block_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t cached_ = -1;
};

}  // namespace mo
