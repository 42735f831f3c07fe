/*
 * Sorts the old file's blocks into classes of equal bytes in one pass, then answers which class a
 * window equals. A lookup goes through the CRC table and ends in a comparison of bytes, so a
 * shared CRC alone never makes a match. When too many classes share one CRC, that CRC is crowded
 * and its classes are told apart through a second table keyed by the rolling hash. After the pass,
 * the members of each class are listed from the highest block down, and large classes also get a
 * bitmap.
 */
#include "plain/old_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

#include "morvel_core/limits.h"
#include "plain/block_crc.h"

namespace morvel_core::detail {

namespace {

constexpr std::uint32_t kReadAhead = OldBlocks::kReadAhead;

}  // namespace

OldIndex::OldIndex(ByteSource& old_file, OldBlocks& blocks, const RollingHash& hash, std::uint32_t block_size,
                   std::uint32_t block_count)
    : blocks_(blocks),
      hash_(hash),
      block_size_(block_size),
      block_count_(block_count),
      words_((block_count + 63) / 64),
      by_crc_(block_count),
      by_hash_(0),
      filter_(block_count) {
  // Block and class numbers are kept in 16 bits.
  assert(block_size > 0 && block_count <= kMaxBlockCount);
  class_of_.resize(block_count);

  std::vector<std::uint32_t> sizes;
  const std::uint32_t chunk_blocks = std::max<std::uint32_t>(1, kReadAhead / block_size);
  // Comparing a block just read finds it in the cache.
  const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[std::size_t{chunk_blocks} * block_size]);
  for (std::uint32_t first = 0; first < block_count; first += chunk_blocks) {
    const std::uint32_t count = std::min(chunk_blocks, block_count - first);
    // The returned length is not looked at: the source has to deliver the whole chunk or throw.
    old_file.read(chunk.get(), std::size_t{count} * block_size);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint8_t* block = chunk.get() + std::size_t{j} * block_size;
      // The chunk is bounded by count, not chunk_blocks: behind a short last chunk the buffer
      // still holds blocks of the chunk before.
      const std::uint32_t c = find_or_add(block, first + j, chunk.get(), first, count);
      // Classes are numbered in the order they first appear, so a new one is always the next
      // number and sizes grows in step.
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
  // Going from the last block down makes each group descend. If blocks 0 to 3 have classes 0, 1,
  // 0, 0, the groups start at 0 and 3 and members_ becomes 3, 2, 0, 1.
  for (std::uint32_t b = block_count; b-- > 0;) members_[fill[class_of_[b]]++] = static_cast<std::uint16_t>(b);

  // A class is large when walking its members would cost more than a pass
  // over a bitmap of all blocks; there are at most 64 of them.
  const std::uint32_t large = std::max<std::uint32_t>(64, block_count / 64);
  bitmap_slot_.assign(classes, kNoClass);
  for (std::uint32_t c = 0; c < classes; ++c) {
    if (sizes[c] < large) continue;
    bitmap_slot_[c] = static_cast<std::uint32_t>(bitmaps_.size() / words_);
    bitmaps_.resize(bitmaps_.size() + words_, 0);
    // The pointer is taken after the resize, which may move the bitmaps. Block 130 is bit 2 of
    // word 2.
    std::uint64_t* bits = bitmaps_.data() + std::size_t{bitmap_slot_[c]} * words_;
    for (const std::uint16_t b : members(c)) bits[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
}

// Returns the class of a block, adding one with this block as its representative when none is
// equal.
std::uint32_t OldIndex::find_or_add(const std::uint8_t* block, std::uint32_t index, const std::uint8_t* chunk,
                                    std::uint32_t chunk_first, std::uint32_t chunk_blocks) {
  const std::uint32_t crc = block_crc(block, block_size_);
  std::uint32_t sharing = 0;
  bool crowded = false;
  const std::uint32_t found = by_crc_.find(crc, [&](std::uint32_t c) {
    if (class_crc_[c] != crc) return false;
    if (crowded_[c]) {
      crowded = true;
      // This stops the search without a match; the flag sends the block on to the hash table.
      return true;
    }
    // The representative is still in the read buffer when it is near.
    const std::uint32_t rep = representative_[c];
    const std::uint8_t* rep_bytes = (rep >= chunk_first && rep < chunk_first + chunk_blocks)
                                        ? chunk + std::size_t{rep - chunk_first} * block_size_
                                        : bytes_of(c);
    if (std::memcmp(rep_bytes, block, block_size_) == 0) return true;
    ++sharing;
    return false;
  });
  if (crowded) {
    const std::uint32_t c = find_crowded(block, hash_.of_block(block));
    return c != kNoClass ? c : add_class(block, index, crc);
  }
  if (found != kNoClass) return found;
  const std::uint32_t c = add_class(block, index, crc);
  // The new class is already in the CRC table here, so it is marked crowded with the others.
  // Testing for equality is enough, because a crowded CRC no longer counts sharers.
  if (sharing == kCrowd) make_crowded(crc);
  return c;
}

// The number is taken before the vectors grow; they are all indexed by class, so each must gain
// one entry here.
std::uint32_t OldIndex::add_class(const std::uint8_t* block, std::uint32_t index, std::uint32_t crc) {
  const std::uint32_t c = class_count();
  representative_.push_back(static_cast<std::uint16_t>(index));
  class_crc_.push_back(crc);
  class_hash_.push_back(0);
  hash_known_.push_back(0);
  crowded_.push_back(0);
  if (any_crowded_ && crowded_group(crc)) {
    // A crowded CRC keeps the few classes it had in the CRC table, enough to
    // lead there; the others are found by their rolling hash alone, so the
    // table never holds a long run of one CRC.
    crowded_[c] = 1;
    class_hash_[c] = hash_.of_block(block);
    hash_known_[c] = 1;
    by_hash_.insert(class_hash_[c], c);
    // The filter needs no entry, as the classes that led to the crowding have already put this CRC
    // in it.
    return c;
  }
  by_crc_.insert(crc, c);
  filter_.add(crc);
  return c;
}

void OldIndex::make_crowded(std::uint32_t crc) {
  if (!any_crowded_) {
    // The hash table gets its room only at the first crowding; block_count_ is enough, as there
    // are no more classes than blocks.
    by_hash_ = ClassTable(block_count_);
    any_crowded_ = true;
  }
  by_crc_.find(crc, [&](std::uint32_t c) {
    if (class_crc_[c] == crc) {
      crowded_[c] = 1;
      by_hash_.insert(class_hash(c), c);
    }
    // Refusing each class keeps the search going, so that it reaches all those with this CRC.
    return false;
  });
}

// One marked class in the CRC table answers for the whole CRC, since make_crowded marks all of its
// classes there together.
bool OldIndex::crowded_group(std::uint32_t crc) const {
  return by_crc_.find(crc, [&](std::uint32_t c) { return class_crc_[c] == crc && crowded_[c]; }) != kNoClass;
}

// Computed at the first request and kept, so that a representative need not be read back and
// hashed for classes nobody asks about.
std::uint64_t OldIndex::class_hash(std::uint32_t c) const {
  if (!hash_known_[c]) {
    class_hash_[c] = hash_.of_block(bytes_of(c));
    hash_known_[c] = 1;
  }
  return class_hash_[c];
}

std::uint32_t OldIndex::find_crowded(const std::uint8_t* window, std::uint64_t hash) const {
  return by_hash_.find(hash, [&](std::uint32_t c) {
    // The stored hash can be read directly: both places that insert into this table have set it
    // first.
    return class_hash_[c] == hash && std::memcmp(bytes_of(c), window, block_size_) == 0;
  });
}

// Null means the class is small and its member list is to be walked instead.
const std::uint64_t* OldIndex::bitmap(std::uint32_t c) const {
  const std::uint32_t slot = bitmap_slot_[c];
  return slot == kNoClass ? nullptr : bitmaps_.data() + std::size_t{slot} * words_;
}

// Settles what the filter only suggests, but a true answer still says nothing about equal bytes.
bool OldIndex::has_crc(std::uint32_t crc) const {
  return by_crc_.find(crc, [&](std::uint32_t c) { return class_crc_[c] == crc; }) != kNoClass;
}

std::uint32_t OldIndex::find(const std::uint8_t* window, std::uint32_t crc) const {
  bool crowded = false;
  const std::uint32_t found = by_crc_.find(crc, [&](std::uint32_t c) {
    if (class_crc_[c] != crc) return false;
    if (crowded_[c]) return crowded = true;
    return std::memcmp(bytes_of(c), window, block_size_) == 0;
  });
  // The window is hashed from scratch only for a crowded CRC; otherwise the comparison above has
  // decided.
  return crowded ? find_crowded(window, hash_.of_block(window)) : found;
}

// Like find, for a caller that already has the window's rolling hash, which must come from the
// same base as hash_. Comparing hashes first spares fetching a block that merely shares the CRC.
std::uint32_t OldIndex::find_hashed(const std::uint8_t* window, std::uint32_t crc, std::uint64_t hash) const {
  bool crowded = false;
  const std::uint32_t found = by_crc_.find(crc, [&](std::uint32_t c) {
    if (class_crc_[c] != crc) return false;
    if (crowded_[c]) return crowded = true;
    return class_hash(c) == hash && std::memcmp(bytes_of(c), window, block_size_) == 0;
  });
  return crowded ? find_crowded(window, hash) : found;
}

}  // namespace morvel_core::detail
