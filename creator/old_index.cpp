#include "creator/old_index.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "creator/block_crc.h"

namespace mo {

namespace {

// Blocks read per sequential read of the old file.
constexpr std::uint32_t kReadAhead = 256 * 1024;

}  // namespace

OldIndex::OldIndex(ByteSource& old_file, std::uint8_t* image, OldBlocks& blocks, const RollingHash& hash,
                   std::uint32_t block_size, std::uint32_t block_count)
    : block_size_(block_size), block_count_(block_count), words_((block_count + 63) / 64) {
  const std::uint64_t table_size = std::bit_ceil(std::max<std::uint64_t>(16, 2 * std::uint64_t{block_count}));
  table_.assign(table_size, 0);
  table_mask_ = table_size - 1;
  const std::uint64_t filter_bits = std::bit_ceil(std::max<std::uint64_t>(1024, 16 * std::uint64_t{block_count}));
  filter_.assign(filter_bits / 64, 0);
  filter_mask_ = filter_bits - 1;
  class_of_.resize(block_count);

  std::vector<std::uint32_t> sizes;
  const std::uint32_t chunk_blocks = std::max<std::uint32_t>(1, kReadAhead / block_size);
  std::unique_ptr<std::uint8_t[]> buffer;
  if (image == nullptr) buffer.reset(new std::uint8_t[std::size_t{chunk_blocks} * block_size]);
  for (std::uint32_t first = 0; first < block_count; first += chunk_blocks) {
    const std::uint32_t count = std::min(chunk_blocks, block_count - first);
    std::uint8_t* chunk = image != nullptr ? image + std::size_t{first} * block_size : buffer.get();
    old_file.read(chunk, std::size_t{count} * block_size);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint8_t* block = chunk + std::size_t{j} * block_size;
      const std::uint32_t c =
          find_or_add(hash.of_block(block), block, first + j, chunk, first, count, blocks);
      if (c == sizes.size()) sizes.push_back(0);
      ++sizes[c];
      class_of_[first + j] = static_cast<std::uint16_t>(c);
    }
  }

  // Members grouped by class, each group in decreasing block index.
  const std::uint32_t classes = class_count();
  member_start_.assign(classes + 1, 0);
  for (std::uint32_t c = 0; c < classes; ++c) member_start_[c + 1] = member_start_[c] + sizes[c];
  members_.resize(block_count);
  std::vector<std::uint32_t> fill(member_start_.begin(), member_start_.end() - 1);
  for (std::uint32_t b = block_count; b-- > 0;) members_[fill[class_of_[b]]++] = static_cast<std::uint16_t>(b);

  // A class is large when walking its members would cost more than a pass
  // over a bitmap of all blocks; there are at most 64 of them.
  const std::uint32_t large = std::max<std::uint32_t>(64, block_count / 64);
  bitmap_slot_.assign(classes, kNoClass);
  for (std::uint32_t c = 0; c < classes; ++c) {
    if (sizes[c] < large) continue;
    bitmap_slot_[c] = static_cast<std::uint32_t>(bitmaps_.size() / words_);
    bitmaps_.resize(bitmaps_.size() + words_, 0);
    std::uint64_t* bits = bitmaps_.data() + std::size_t{bitmap_slot_[c]} * words_;
    for (const std::uint16_t b : members(c)) bits[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
}

std::uint32_t OldIndex::find_or_add(std::uint64_t hash, const std::uint8_t* block, std::uint32_t index,
                                    const std::uint8_t* chunk, std::uint32_t chunk_first,
                                    std::uint32_t chunk_blocks, OldBlocks& blocks) {
  std::uint64_t slot = hash & table_mask_;
  for (; table_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = table_[slot] - 1;
    if (class_hash_[c] != hash) continue;
    const std::uint32_t rep = representative_[c];
    // Equal hashes are confirmed byte by byte; the representative is still in
    // the read buffer when it is near, else it is read back.
    const std::uint8_t* rep_bytes = (rep >= chunk_first && rep < chunk_first + chunk_blocks)
                                        ? chunk + std::size_t{rep - chunk_first} * block_size_
                                        : blocks.block(rep);
    if (std::memcmp(rep_bytes, block, block_size_) == 0) return c;
  }
  const std::uint32_t c = class_count();
  class_hash_.push_back(hash);
  representative_.push_back(static_cast<std::uint16_t>(index));
  class_crc_.push_back(blocks.in_memory() ? 0 : block_crc(block, block_size_));
  table_[slot] = c + 1;
  const std::uint64_t bit = (hash >> 7) & filter_mask_;
  filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  return c;
}

const std::uint64_t* OldIndex::bitmap(std::uint32_t c) const {
  const std::uint32_t slot = bitmap_slot_[c];
  return slot == kNoClass ? nullptr : bitmaps_.data() + std::size_t{slot} * words_;
}

std::uint32_t OldIndex::lookup(std::uint64_t hash, const std::uint8_t* window, OldBlocks& blocks) const {
  for (std::uint64_t slot = hash & table_mask_; table_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = table_[slot] - 1;
    if (class_hash_[c] == hash && blocks.equals(representative_[c], window)) return c;
  }
  return kNoClass;
}

}  // namespace mo
