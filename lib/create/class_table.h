#pragma once
// An open-addressing table of class numbers under a key (a block CRC or a
// rolling hash): linear probing in a power-of-two array kept at most half
// full, so that a key's probe run stays short. The table holds only class
// numbers; which classes of a run really have the key, the caller tells
// from its own per-class data.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace morvel {

inline constexpr std::uint32_t kNoClass = 0xFFFFFFFF;

class ClassTable {
 public:
  // Room for `capacity` classes.
  explicit ClassTable(std::uint32_t capacity)
      : slots_(std::bit_ceil(std::max<std::uint64_t>(16, 2 * std::uint64_t{capacity})), 0),
        mask_(static_cast<std::uint32_t>(slots_.size() - 1)) {}

  void insert(std::uint64_t key, std::uint32_t c) {
    std::uint32_t slot = static_cast<std::uint32_t>(key) & mask_;
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    slots_[slot] = c + 1;
  }

  // Visits the classes of key's probe run in probe order until visit(c)
  // returns true; returns that class, or kNoClass when none did.
  template <typename Visit>
  std::uint32_t find(std::uint64_t key, Visit visit) const {
    for (std::uint32_t slot = static_cast<std::uint32_t>(key) & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
      const std::uint32_t c = slots_[slot] - 1;
      if (visit(c)) return c;
    }
    return kNoClass;
  }

 private:
  std::vector<std::uint32_t> slots_;  // class + 1, 0 for an empty slot
  std::uint32_t mask_;
};

}  // namespace morvel
