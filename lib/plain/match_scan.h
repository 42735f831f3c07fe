#pragma once
// The scan of the new file: a block-sized window moves over it; where the
// window equals old blocks it becomes one more block of a run and jumps a
// whole block, elsewhere it moves one byte and the byte left behind becomes a
// literal. Runs become copy records, naming among the equal stretches of old
// blocks the one that ends at the highest block; a run keeps only the
// candidates it can continue, and after a run ends, its candidates are still
// preferred for the next run.
#include <cstdint>

#include "plain/candidate_set.h"
#include "plain/diff_writer.h"
#include "plain/old_blocks.h"
#include "plain/old_index.h"
#include "plain/rolling_hash.h"
#include "plain/window_reader.h"

namespace morvel_core::detail {

class MatchScan {
 public:
  MatchScan(const OldIndex& index, OldBlocks& blocks, const RollingHash& hash, WindowReader& reader,
            RandomAccessSource& new_file, DiffWriter& writer, std::uint32_t block_size, std::int64_t new_size);

  // Writes every record, in the order that rebuilds the new file.
  void run();

 private:
  // The class whose blocks equal the window, trying hint first; kNoClass
  // when no old block does. Leaves the window's CRC in crc_.
  std::uint32_t classify(const std::uint8_t* window, std::uint32_t hint);
  // Brings the rolling hash to the window at position (q its bytes), rolling
  // on from where it was when that is near, else computing it afresh.
  void sync_hash(const std::uint8_t* q, std::int64_t position);
  // From a window at position that matched nothing, moves on byte by byte
  // until a window matches (its class is returned, position is its start) or
  // no window is left (kNoClass, position is past the last examined one).
  // Each byte passed over becomes pending.
  std::uint32_t roll_until_match(std::int64_t& position, std::int64_t& pending);
  void write_copy(const CandidateSet& run, std::int64_t blocks);
  void write_literal(std::int64_t offset, std::int64_t count);

  const OldIndex& index_;
  OldBlocks& blocks_;
  const RollingHash& hash_function_;
  WindowReader& reader_;
  RandomAccessSource& new_file_;
  DiffWriter& writer_;
  std::uint32_t block_size_;
  std::int64_t new_size_;
  std::uint32_t crc_ = 0;        // CRC of the window a byte-by-byte stretch starts from
  std::uint64_t hash_ = 0;       // rolling hash of the window at hashed_at_
  std::int64_t hashed_at_ = -1;  // -1: not known for any window
  CandidateSet first_;
  CandidateSet second_;
};

}  // namespace morvel_core::detail
