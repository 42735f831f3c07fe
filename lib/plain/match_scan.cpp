#include "plain/match_scan.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

#include "plain/block_crc.h"

namespace morvel_core::detail {

MatchScan::MatchScan(const OldIndex& index, OldBlocks& blocks, const RollingHash& hash, WindowReader& reader,
                     RandomAccessSource& new_file, DiffWriter& writer, std::uint32_t block_size, std::int64_t new_size)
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

std::uint32_t MatchScan::classify(const std::uint8_t* window, std::uint32_t hint) {
  crc_ = block_crc(window, block_size_);
  // The hint is the class that would continue the run; its CRC spares the
  // read and the comparison of a block when the run has ended.
  if (hint != kNoClass && crc_ == index_.class_crc(hint) && blocks_.equals(index_.representative(hint), window)) {
    return hint;
  }
  hashed_at_ = -1;  // the rolling hash is brought up to date only when needed
  return index_.find(window, crc_);
}

void MatchScan::sync_hash(const std::uint8_t* q, std::int64_t position) {
  const std::int64_t behind = position - hashed_at_;
  // A step of the rolling hash costs about as much as sixteen bytes of a
  // fresh hash; either way the cost stays within the bytes passed over since.
  if (hashed_at_ >= 0 && hashed_at_ >= reader_.buffered_begin() && behind * 16 <= block_size_) {
    const std::uint8_t* p = q - behind;
    for (std::int64_t k = 0; k < behind; ++k) hash_ = hash_function_.roll(hash_, p[k], p[k + block_size_]);
  } else {
    hash_ = hash_function_.of_block(q);
  }
  hashed_at_ = position;
}

std::uint32_t MatchScan::roll_until_match(std::int64_t& position, std::int64_t& pending) {
  const std::int64_t start = position;
  // Windows after the first are examined only while they end before the last
  // byte of the new file.
  const std::int64_t last = new_size_ - block_size_ - 1;
  const std::uint32_t block = block_size_;
  const CrcFilter::View filter = index_.crc_filter();
  std::int64_t pos = start;
  std::uint32_t crc = crc_;
  while (pos < last) {
    // The steps that the buffered bytes allow, each moving the window on by one.
    const std::uint8_t* const base = reader_.span(pos, block + 1);
    const std::uint8_t* const q_end = base + (std::min(last, reader_.buffered_end() - block) - pos);
    const std::uint8_t* q = base;
    while (q < q_end) {
      crc = roll_crc(crc, q[0], q[block]);
      ++q;
      // The CRC lets through the windows that may equal an old block; the
      // rolling hash, brought up to date only for those, tells which.
      if (filter.may_have(crc) && index_.has_crc(crc)) {
        const std::int64_t at = pos + (q - base);
        sync_hash(q, at);
        const std::uint32_t c = index_.find_hashed(q, crc, hash_);
        if (c != kNoClass) {
          pending += at - start;
          position = at;
          return c;
        }
      }
    }
    pos += q_end - base;
  }
  const std::int64_t end = std::max(start + 1, last + 1);
  pending += end - start;
  position = end;
  return kNoClass;
}

void MatchScan::write_copy(const CandidateSet& run, std::int64_t blocks) {
  // A run covers distinct consecutive old blocks, of which there are at most
  // 65535: both fields fit 16 bits.
  assert(blocks >= 1 && blocks <= std::int64_t{run.highest()} + 1);
  writer_.write_copy_record(static_cast<std::uint16_t>(blocks), static_cast<std::uint16_t>(run.highest() - blocks + 1));
}

void MatchScan::write_literal(std::int64_t offset, std::int64_t count) {
  // The new file of a plain diff is below 2 GiB, so count fits 32 bits.
  assert(count >= 1 && count <= std::int64_t{UINT32_MAX});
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
    std::swap(current, next);
    position += block;
    pending += 1;
    in_run = true;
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

}  // namespace morvel_core::detail
