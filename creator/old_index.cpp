/*
 * Sorts the old file's blocks into classes of equal bytes and finds the class of a given window.
 * The constructor reads the blocks in order, numbers the classes by first appearance, then groups
 * their members and builds bitmaps for the large ones. Lookups start in by_crc_, and a comparison
 * of bytes decides. When too many classes share one CRC, they are also entered in by_hash_, keyed
 * by rolling hash. Both tables use linear probing, store the class number plus one, and take 0 for
 * an empty slot.
 */
#include "creator/old_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "creator/block_crc.h"

namespace mo {

namespace {

// Bytes of the old file taken per read: whole blocks, at least one.
constexpr std::uint32_t kReadAhead = 128 * 1024;

}  // namespace

OldIndex::OldIndex(ByteSource& old_file, OldBlocks& blocks, const RollingHash& hash, std::uint32_t block_size,
                   std::uint32_t block_count)
    : blocks_(blocks), hash_(hash), block_size_(block_size), block_count_(block_count), words_((block_count + 63) / 64) {
  // There are at least twice as many slots as there can be classes, so a probe always reaches an
  // empty slot and stops. 1000 blocks get 2048 slots.
  const std::uint64_t table_size = std::bit_ceil(std::max<std::uint64_t>(16, 2 * std::uint64_t{block_count}));
  by_crc_.assign(table_size, 0);
  table_mask_ = static_cast<std::uint32_t>(table_size - 1);
  // About 32 bits per block, which lets through about 0.2 % of other CRCs
  // and stays within 256 KiB.
  const std::uint64_t filter_words = std::bit_ceil(std::max<std::uint64_t>(16, std::uint64_t{block_count} / 2));
  filter_.assign(filter_words, 0);
  // The top bits of the mixed CRC pick the filter word: 1000 blocks give 512 words, hence a shift
  // of 55, which leaves 9 bits.
  filter_shift_ = 64 - std::countr_zero(filter_words);
  // Class and block numbers are kept in 16 bits, so block_count must not exceed 65536.
  class_of_.resize(block_count);

  std::vector<std::uint32_t> sizes;
  // Blocks of 4096 bytes are read 32 at a time; a block larger than the read-ahead is read singly.
  const std::uint32_t chunk_blocks = std::max<std::uint32_t>(1, kReadAhead / block_size);
  // Comparing a block just read finds it in the cache.
  const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[std::size_t{chunk_blocks} * block_size]);
  for (std::uint32_t first = 0; first < block_count; first += chunk_blocks) {
    const std::uint32_t count = std::min(chunk_blocks, block_count - first);
    old_file.read(chunk.get(), std::size_t{count} * block_size);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::uint8_t* block = chunk.get() + std::size_t{j} * block_size;
      const std::uint32_t c = find_or_add(block, first + j, chunk.get(), first, count);
      // Class numbers are consecutive, so a number equal to the count so far belongs to a class
      // just added.
      if (c == sizes.size()) sizes.push_back(0);
      ++sizes[c];
      class_of_[first + j] = static_cast<std::uint16_t>(c);
    }
  }

  // Members grouped by class, each group in decreasing block index.
  const std::uint32_t classes = class_count();
  member_start_.assign(classes + 1, 0);
  // Blocks of classes 0, 1, 0, 2, 0, 2 give sizes 3, 1, 2 and starts 0, 3, 4, 6; members_ then
  // becomes 4, 2, 0, 1, 5, 3.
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
    // This pointer is taken after the resize, which may move the storage; that is also why a slot
    // number is kept and not a pointer.
    std::uint64_t* bits = bitmaps_.data() + std::size_t{bitmap_slot_[c]} * words_;
    // Block 130 sets bit 2 of word 2.
    for (const std::uint16_t b : members(c)) bits[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
}

std::uint32_t OldIndex::find_or_add(const std::uint8_t* block, std::uint32_t index, const std::uint8_t* chunk,
                                    std::uint32_t chunk_first, std::uint32_t chunk_blocks) {
  const std::uint32_t crc = block_crc(block, block_size_);
  std::uint32_t sharing = 0;
  for (std::uint32_t slot = crc & table_mask_; by_crc_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = by_crc_[slot] - 1;
    if (class_crc_[c] != crc) continue;
    // Once a CRC is crowded, all its classes are in by_hash_, so the first one met settles where
    // to search.
    if (crowded_[c]) {
      const std::uint32_t found = find_crowded(block, hash_.of_block(block));
      return found != kNoClass ? found : add_class(block, index, crc);
    }
    // The representative is still in the read buffer when it is near.
    const std::uint32_t rep = representative_[c];
    const std::uint8_t* rep_bytes = (rep >= chunk_first && rep < chunk_first + chunk_blocks)
                                        ? chunk + std::size_t{rep - chunk_first} * block_size_
                                        : bytes_of(c);
    if (std::memcmp(rep_bytes, block, block_size_) == 0) return c;
    ++sharing;
  }
  const std::uint32_t c = add_class(block, index, crc);
  // sharing leaves out the class just added. Equality is enough, because classes come one at a
  // time and a crowded CRC returns earlier, inside the loop.
  if (sharing == kCrowd) make_crowded(crc);
  return c;
}

std::uint32_t OldIndex::add_class(const std::uint8_t* block, std::uint32_t index, std::uint32_t crc) {
  // The number is taken before the arrays grow. The five arrays below are indexed by class and
  // must gain an element together.
  const std::uint32_t c = class_count();
  representative_.push_back(static_cast<std::uint16_t>(index));
  class_crc_.push_back(crc);
  class_hash_.push_back(0);
  hash_known_.push_back(0);
  crowded_.push_back(0);
  if (!by_hash_.empty() && crowded_group(crc)) {
    // A crowded CRC keeps the few classes it had in the CRC table, enough to
    // lead there; the others are found by their rolling hash alone, so the
    // table never holds a long run of one CRC.
    crowded_[c] = 1;
    class_hash_[c] = hash_.of_block(block);
    hash_known_[c] = 1;
    insert_by_hash(c);
    // The filter needs no update here, as this CRC set its bits when its first class was added.
    return c;
  }
  std::uint32_t slot = crc & table_mask_;
  while (by_crc_[slot] != 0) slot = (slot + 1) & table_mask_;
  by_crc_[slot] = c + 1;
  const std::uint64_t mixed = std::uint64_t{crc} * kCrcMix;
  filter_[mixed >> filter_shift_] |= CrcFilter::mask(mixed);
  return c;
}

void OldIndex::make_crowded(std::uint32_t crc) {
  // Being as large as the CRC table, this one can share table_mask_ and is never more than half
  // full.
  if (by_hash_.empty()) by_hash_.assign(by_crc_.size(), 0);
  for (std::uint32_t slot = crc & table_mask_; by_crc_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = by_crc_[slot] - 1;
    if (class_crc_[c] != crc) continue;
    crowded_[c] = 1;
    // Called for its side effect: it fills class_hash_[c], which insert_by_hash and find_crowded
    // read without checking hash_known_.
    class_hash(c);
    insert_by_hash(c);
  }
}

bool OldIndex::crowded_group(std::uint32_t crc) const {
  for (std::uint32_t slot = crc & table_mask_; by_crc_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = by_crc_[slot] - 1;
    if (class_crc_[c] == crc && crowded_[c]) return true;
  }
  return false;
}

void OldIndex::insert_by_hash(std::uint32_t c) {
  std::uint32_t slot = static_cast<std::uint32_t>(class_hash_[c]) & table_mask_;
  while (by_hash_[slot] != 0) slot = (slot + 1) & table_mask_;
  by_hash_[slot] = c + 1;
}

// The hash is worked out on first demand and then kept, so a class's bytes are hashed at most
// once.
std::uint64_t OldIndex::class_hash(std::uint32_t c) const {
  if (!hash_known_[c]) {
    class_hash_[c] = hash_.of_block(bytes_of(c));
    hash_known_[c] = 1;
  }
  return class_hash_[c];
}

std::uint32_t OldIndex::find_crowded(const std::uint8_t* window, std::uint64_t hash) const {
  for (std::uint32_t slot = static_cast<std::uint32_t>(hash) & table_mask_; by_hash_[slot] != 0;
       slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = by_hash_[slot] - 1;
    // Equal hashes do not prove equal bytes, so the bytes are compared as well; the hash only
    // spares needless comparisons.
    if (class_hash_[c] == hash && std::memcmp(bytes_of(c), window, block_size_) == 0) return c;
  }
  return kNoClass;
}

const std::uint64_t* OldIndex::bitmap(std::uint32_t c) const {
  const std::uint32_t slot = bitmap_slot_[c];
  return slot == kNoClass ? nullptr : bitmaps_.data() + std::size_t{slot} * words_;
}

bool OldIndex::has_crc(std::uint32_t crc) const {
  for (std::uint32_t slot = crc & table_mask_; by_crc_[slot] != 0; slot = (slot + 1) & table_mask_) {
    if (class_crc_[by_crc_[slot] - 1] == crc) return true;
  }
  return false;
}

std::uint32_t OldIndex::find(const std::uint8_t* window, std::uint32_t crc) const {
  for (std::uint32_t slot = crc & table_mask_; by_crc_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = by_crc_[slot] - 1;
    if (class_crc_[c] != crc) continue;
    // The rolling hash is computed only for a crowded CRC, since this caller has none to pass in.
    if (crowded_[c]) return find_crowded(window, hash_.of_block(window));
    if (std::memcmp(bytes_of(c), window, block_size_) == 0) return c;
  }
  return kNoClass;
}

std::uint32_t OldIndex::find_hashed(const std::uint8_t* window, std::uint32_t crc, std::uint64_t hash) const {
  for (std::uint32_t slot = crc & table_mask_; by_crc_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const std::uint32_t c = by_crc_[slot] - 1;
    if (class_crc_[c] != crc) continue;
    if (crowded_[c]) return find_crowded(window, hash);
    // The hashes are compared first, which spares a byte comparison with the representative when
    // they differ.
    if (class_hash(c) == hash && std::memcmp(bytes_of(c), window, block_size_) == 0) return c;
  }
  return kNoClass;
}

}  // namespace mo
