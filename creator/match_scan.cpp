/*
 * Cuts the new file into copy records, which name runs of old blocks, and literal records for the
 * bytes between them. After a match, run steps on by a whole block; after a miss, it hands over to
 * roll_until_match, which moves byte by byte. hash_ links the two: classify leaves the hash of the
 * missed window there, and rolling starts from it. Two candidate sets take turns holding the old
 * blocks at which the open run may end.
 */
#include "creator/match_scan.h"

#include <algorithm>
#include <utility>

#include "creator/block_crc.h"

namespace mo {

MatchScan::MatchScan(const OldIndex& index, OldBlocks& blocks, const RollingHash& hash, WindowReader& reader,
                     RandomAccessSource& new_file, DiffWriter& writer, std::uint32_t block_size,
                     std::int64_t new_size)
    : index_(index),
      blocks_(blocks),
      hash_function_(hash),
      reader_(reader),
      new_file_(new_file),
      writer_(writer),
      block_size_(block_size),
      new_size_(new_size),
      first_(index),
      second_(index) {}

// hash_ is set only when the hint is absent or fails. That is enough, because rolling starts only
// after a miss.
std::uint32_t MatchScan::classify(const std::uint8_t* window, std::uint32_t hint) {
  if (hint != kNoClass) {
    // In disk mode the cheap CRC spares reading the block back when it differs.
    const bool may_equal = blocks_.in_memory() || block_crc(window, block_size_) == index_.class_crc(hint);
    if (may_equal && blocks_.equals(index_.representative(hint), window)) return hint;
  }
  hash_ = hash_function_.of_block(window);
  if (!index_.may_contain(hash_)) return kNoClass;
  return index_.lookup(hash_, window, blocks_);
}

std::uint32_t MatchScan::roll_until_match(std::int64_t& position, std::int64_t& pending) {
  const std::int64_t start = position;
  // Windows after the first are examined only while they end before the last
  // byte of the new file.
  const std::int64_t last = new_size_ - block_size_ - 1;
  // With 100 new bytes and blocks of 16, last is 83: that window ends at byte 98, and the one at
  // 84 is not tried.
  std::int64_t pos = start;
  std::uint64_t hash = hash_;
  while (pos < last) {
    const std::uint8_t* q = reader_.span(pos, block_size_ + 1);
    // Rolling on from pos reads the byte at pos + block_size_, so that byte must be buffered too.
    const std::int64_t stop = std::min(last, reader_.buffered_end() - block_size_ - 1) ;
    while (pos <= stop) {
      hash = hash_function_.roll(hash, q[0], q[block_size_]);
      ++q;
      ++pos;
      if (index_.may_contain(hash)) {
        const std::uint32_t c = index_.lookup(hash, q, blocks_);
        if (c != kNoClass) {
          hash_ = hash;
          pending += pos - start;
          position = pos;
          return c;
        }
      }
      if (pos >= last) break;
    }
  }
  // Position and pending grow by the same amount, so position - pending still marks where the
  // literal begins.
  const std::int64_t end = std::max(start + 1, last + 1);
  pending += end - start;
  position = end;
  return kNoClass;
}

// The set holds last blocks, so the first is counted back: a run of 3 whose highest candidate is 9
// starts at 9 - 3 + 1 = 7.
void MatchScan::write_copy(const CandidateSet& run, std::int64_t blocks) {
  writer_.write_copy_record(static_cast<std::uint16_t>(blocks),
                            static_cast<std::uint16_t>(run.highest() - blocks + 1));
}

void MatchScan::write_literal(std::int64_t offset, std::int64_t count) {
  writer_.write_literal_record(new_file_, offset, static_cast<std::uint32_t>(count));
}

void MatchScan::run() {
  const std::int64_t block = block_size_;
  if (block > new_size_) {
    write_literal(0, new_size_);
    return;
  }
  CandidateSet* current = &first_;
  CandidateSet* next = &second_;
  std::int64_t position = 0;
  std::int64_t pending = 0;  // literal bytes, or blocks of the open run
  bool in_run = false;
  std::uint32_t c = classify(reader_.window(0), kNoClass);
  for (;;) {
    if (c == kNoClass) {
      if (in_run) {
        write_copy(*current, pending);
        pending = 0;
        in_run = false;
      }
      c = roll_until_match(position, pending);
      if (c == kNoClass) break;
    }
    // The window at position equals the blocks of class c.
    const bool continued = next->assign_continuation(*current, c);
    if (!continued) next->assign_class(c);
    if (!in_run && pending > 0) {
      write_literal(position - pending, pending);
      pending = 0;
    } else if (in_run && !continued) {
      write_copy(*current, pending);
      pending = 0;
    }
    // The swap waits until a finished run has been written, since write_copy needs that run's set
    // in current.
    std::swap(current, next);
    position += block;
    pending += 1;
    in_run = true;
    // A block that ends exactly at the end of the file is left to the literal below: with 32 bytes
    // and blocks of 16, the second block is not looked up.
    if (position + block >= new_size_) break;
    const std::uint32_t follower = current->highest() + 1;
    c = classify(reader_.window(position), follower < index_.block_count() ? index_.class_of(follower) : kNoClass);
  }
  if (!in_run) {
    write_literal(position - pending, new_size_ - (position - pending));
  } else {
    write_copy(*current, pending);
    if (position < new_size_) write_literal(position, new_size_ - position);
  }
}

}  // namespace mo
