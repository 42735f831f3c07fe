#include "plain/candidate_set.h"

#include <algorithm>
#include <bit>

namespace morvel_core::detail {

CandidateSet::CandidateSet(const OldIndex& index) : index_(index), bits_(index.bitmap_words(), 0) {}

void CandidateSet::clear_bits() {
  if (is_bitmap_ && !bits_.empty()) {
    std::fill(bits_.begin() + low_word_, bits_.begin() + high_word_ + 1, 0);
  }
  is_bitmap_ = false;
}

void CandidateSet::clear() {
  clear_bits();
  list_.clear();
  empty_ = true;
}

void CandidateSet::finish_bits() {
  // Narrow the range to the words in use and find the highest block.
  while (low_word_ <= high_word_ && bits_[low_word_] == 0) ++low_word_;
  if (low_word_ > high_word_) {
    low_word_ = high_word_ = 0;
    is_bitmap_ = false;
    empty_ = true;
    return;
  }
  while (bits_[high_word_] == 0) --high_word_;
  empty_ = false;
  highest_ = high_word_ * 64 + 63 - static_cast<std::uint32_t>(std::countl_zero(bits_[high_word_]));
}

void CandidateSet::assign_class(std::uint32_t c) {
  clear();
  const auto members = index_.members(c);
  if (const std::uint64_t* bitmap = index_.bitmap(c)) {
    is_bitmap_ = true;
    low_word_ = members.back() >> 6;
    high_word_ = members.front() >> 6;
    std::copy(bitmap + low_word_, bitmap + high_word_ + 1, bits_.begin() + low_word_);
  } else {
    list_.assign(members.begin(), members.end());
  }
  empty_ = members.empty();
  highest_ = members.front();
}

bool CandidateSet::assign_continuation(const CandidateSet& previous, std::uint32_t c) {
  clear();
  if (previous.empty_) return false;
  const std::uint32_t blocks = index_.block_count();
  if (!previous.is_bitmap_) {
    // Few candidates: look at the block after each.
    for (const std::uint16_t e : previous.list_) {
      const std::uint32_t d = std::uint32_t{e} + 1;
      if (d < blocks && index_.class_of(d) == c) list_.push_back(static_cast<std::uint16_t>(d));
    }
  } else if (const std::uint64_t* bitmap = index_.bitmap(c)) {
    // Many candidates and a large class: shift the candidates on by one block
    // and keep those in the class, 64 blocks at a time.
    is_bitmap_ = true;
    low_word_ = previous.low_word_;
    high_word_ = std::min<std::uint32_t>(previous.high_word_ + 1, index_.bitmap_words() - 1);
    const std::uint64_t* from = previous.bits_.data();
    for (std::uint32_t w = low_word_; w <= high_word_; ++w) {
      const std::uint64_t carry = w > 0 ? from[w - 1] >> 63 : 0;
      bits_[w] = ((from[w] << 1) | carry) & bitmap[w];
    }
    finish_bits();
    return !empty_;
  } else {
    // Many candidates, a small class: look at the block before each member.
    for (const std::uint16_t d : index_.members(c)) {
      if (d > 0 && previous.test(d - 1u)) list_.push_back(d);
    }
  }
  empty_ = list_.empty();
  if (!empty_) highest_ = list_.front();
  return !empty_;
}

}  // namespace morvel_core::detail
