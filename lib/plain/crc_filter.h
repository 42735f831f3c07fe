#pragma once
// Whether some class of old blocks may have a block CRC: a test cheap enough
// for every byte of the new file, passed by few windows that equal no old
// block. A Bloom filter with three bits per CRC, all in one 64-bit word, so
// that a test touches one word.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace morvel_core::detail {

class CrcFilter {
 public:
  // About 32 bits per entry, which lets through about 0.2 % of other CRCs;
  // at most 256 KiB for 65535 entries.
  explicit CrcFilter(std::uint32_t entries)
      : words_(std::bit_ceil(std::max<std::uint64_t>(16, std::uint64_t{entries} / 2)), 0),
        shift_(64 - std::countr_zero(words_.size())) {}

  void add(std::uint32_t crc) {
    const std::uint64_t mixed = mix(crc);
    words_[mixed >> shift_] |= mask(mixed);
  }

  // What the scan's inner loop holds: two values, no indirection.
  struct View {
    const std::uint64_t* words;
    int shift;
    bool may_have(std::uint32_t crc) const {
      const std::uint64_t mixed = mix(crc);
      const std::uint64_t m = mask(mixed);
      return (words[mixed >> shift] & m) == m;
    }
  };
  View view() const { return {words_.data(), shift_}; }

 private:
  // Spreads CRCs, whose low bits may repeat, over the filter's words.
  static std::uint64_t mix(std::uint32_t crc) { return std::uint64_t{crc} * 0x9E3779B97F4A7C15ull; }
  static std::uint64_t mask(std::uint64_t mixed) {
    return (std::uint64_t{1} << (mixed & 63)) | (std::uint64_t{1} << ((mixed >> 6) & 63)) |
           (std::uint64_t{1} << ((mixed >> 12) & 63));
  }

  std::vector<std::uint64_t> words_;
  int shift_;
};

}  // namespace morvel_core::detail
