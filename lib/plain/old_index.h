#pragma once
// The index of the old file's blocks. Blocks with equal bytes form one class;
// the scan asks which class, if any, a block-sized window of the new file
// belongs to, and which blocks a class holds. A class's members are listed in
// decreasing block index, and large classes also carry a bitmap over all
// blocks, so that continuing a run over many equal blocks is a bit-parallel
// pass rather than one step per candidate.
#include <cstdint>
#include <span>
#include <vector>

#include "morvel_core/stream.h"
#include "plain/class_table.h"
#include "plain/crc_filter.h"
#include "plain/old_blocks.h"
#include "plain/rolling_hash.h"

namespace morvel_core::detail {

class OldIndex {
 public:
  // Indexes the first block_count whole blocks of old_file, read sequentially
  // and once; blocks gives access to those already read.
  OldIndex(ByteSource& old_file, OldBlocks& blocks, const RollingHash& hash, std::uint32_t block_size,
           std::uint32_t block_count);

  std::uint32_t block_count() const { return block_count_; }
  std::uint32_t class_count() const { return static_cast<std::uint32_t>(representative_.size()); }
  std::uint32_t class_of(std::uint32_t block) const { return class_of_[block]; }
  std::uint32_t representative(std::uint32_t c) const { return representative_[c]; }
  std::uint32_t class_crc(std::uint32_t c) const { return class_crc_[c]; }
  // Members of class c, highest block index first.
  std::span<const std::uint16_t> members(std::uint32_t c) const {
    return {members_.data() + member_start_[c], members_.data() + member_start_[c + 1]};
  }
  // The bitmap over all blocks of a large class, or nullptr for a small one.
  const std::uint64_t* bitmap(std::uint32_t c) const;
  std::uint32_t bitmap_words() const { return words_; }

  // Lets through the windows that may equal an old block.
  CrcFilter::View crc_filter() const { return filter_.view(); }
  // Whether some class has exactly this block CRC.
  bool has_crc(std::uint32_t crc) const;

  // The class whose blocks equal the window (whose block CRC is crc), or
  // kNoClass. Bytes are compared with the few classes of that CRC; a CRC that
  // many classes share is settled by the rolling hash instead.
  std::uint32_t find(const std::uint8_t* window, std::uint32_t crc) const;
  // The same for a window whose rolling hash is known: bytes are compared only
  // with a class of equal hash, so that windows crafted to share an old
  // block's CRC cost no comparison of the block.
  std::uint32_t find_hashed(const std::uint8_t* window, std::uint32_t crc, std::uint64_t hash) const;

 private:
  // A class shares its CRC with this many others at most before the rolling
  // hash takes over for that CRC.
  static constexpr std::uint32_t kCrowd = 4;

  std::uint32_t find_or_add(const std::uint8_t* block, std::uint32_t index, const std::uint8_t* chunk,
                            std::uint32_t chunk_first, std::uint32_t chunk_blocks);
  std::uint32_t add_class(const std::uint8_t* block, std::uint32_t index, std::uint32_t crc);
  void make_crowded(std::uint32_t crc);
  bool crowded_group(std::uint32_t crc) const;
  // The rolling hash of class c, computed the first time it is asked for.
  std::uint64_t class_hash(std::uint32_t c) const;
  std::uint32_t find_crowded(const std::uint8_t* window, std::uint64_t hash) const;
  const std::uint8_t* bytes_of(std::uint32_t c) const { return blocks_.block(representative_[c]); }

  OldBlocks& blocks_;
  const RollingHash& hash_;
  std::uint32_t block_size_;
  std::uint32_t block_count_;
  std::uint32_t words_;
  std::vector<std::uint16_t> class_of_;
  std::vector<std::uint16_t> representative_;
  std::vector<std::uint32_t> class_crc_;
  std::vector<std::uint8_t> crowded_;  // per class: its CRC is shared by many
  mutable std::vector<std::uint64_t> class_hash_;
  mutable std::vector<std::uint8_t> hash_known_;
  std::vector<std::uint32_t> member_start_;
  std::vector<std::uint16_t> members_;
  std::vector<std::uint32_t> bitmap_slot_;  // per class: index into bitmaps_, or kNoClass
  std::vector<std::uint64_t> bitmaps_;
  ClassTable by_crc_;
  ClassTable by_hash_;  // classes of crowded CRCs only; sized once the first CRC is crowded
  bool any_crowded_ = false;
  CrcFilter filter_;
};

}  // namespace morvel_core::detail
