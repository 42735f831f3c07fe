#pragma once
// The candidates of a run: the old blocks that end a stretch of consecutive
// blocks equal to the run so far. All of them belong to one class. A set drawn
// from a small class is a list in decreasing block index; one drawn from a
// large class is a bitmap over all blocks with the range of words in use.
#include <cassert>
#include <cstdint>
#include <vector>

#include "plain/old_index.h"

namespace morvel_core::detail {

class CandidateSet {
 public:
  explicit CandidateSet(const OldIndex& index);

  bool empty() const { return empty_; }
  // The highest candidate; the set must not be empty.
  std::uint32_t highest() const {
    assert(!empty_);
    return highest_;
  }

  void clear();
  // Every block of class c.
  void assign_class(std::uint32_t c);
  // The blocks of class c that follow a candidate of previous. False (and
  // the set empty) when there are none.
  bool assign_continuation(const CandidateSet& previous, std::uint32_t c);

 private:
  void clear_bits();
  void finish_bits();
  bool test(std::uint32_t block) const { return (bits_[block >> 6] >> (block & 63)) & 1; }

  const OldIndex& index_;
  bool empty_ = true;
  bool is_bitmap_ = false;
  std::uint32_t highest_ = 0;
  std::vector<std::uint16_t> list_;
  std::vector<std::uint64_t> bits_;
  std::uint32_t low_word_ = 0;  // words outside [low_word_, high_word_] are zero
  std::uint32_t high_word_ = 0;
};

}  // namespace morvel_core::detail
