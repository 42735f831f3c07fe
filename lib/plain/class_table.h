#pragma once
// An open-addressing table of class numbers under a key (a block CRC or a
// rolling hash): linear probing in a power-of-two array kept at most half
// full, so that a key's probe run stays short. A key is mixed before it
// picks its slot: the block CRCs of text leave the top bit of every byte
// clear, and taken as they are they would crowd into a quarter of the slots
// in runs that grow with the number of blocks. The table holds only class
// numbers; which classes of a run really have the key, the caller tells
// from its own per-class data.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace morvel_core::detail {

inline constexpr std::uint32_t kNoClass = 0xFFFFFFFF;

class ClassTable {
 public:
  // Room for `capacity` classes.
  explicit ClassTable(std::uint32_t capacity)
      : slots_(std::bit_ceil(std::max<std::uint64_t>(16, 2 * std::uint64_t{capacity})), 0),
        mask_(static_cast<std::uint32_t>(slots_.size() - 1)),
        shift_(64 - std::countr_zero(slots_.size())) {}

  void insert(std::uint64_t key, std::uint32_t c) {
    std::uint32_t slot = slot_of(key);
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    slots_[slot] = c + 1;
  }

  // Visits the classes of key's probe run in probe order until visit(c)
  // returns true; returns that class, or kNoClass when none did.
  template <typename Visit>
  std::uint32_t find(std::uint64_t key, Visit visit) const {
    for (std::uint32_t slot = slot_of(key); slots_[slot] != 0; slot = (slot + 1) & mask_) {
      const std::uint32_t c = slots_[slot] - 1;
      if (visit(c)) return c;
    }
    return kNoClass;
  }

 private:
  std::uint32_t slot_of(std::uint64_t key) const {
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  std::vector<std::uint32_t> slots_;  // class + 1, 0 for an empty slot
  std::uint32_t mask_;
  int shift_;
};

}  // namespace morvel_core::detail
