#pragma once
// The XOR of little-endian 32-bit words that both the file CRC and the block
// CRC are made of, taken eight bytes at a time: XOR is lane-wise, so a 64-bit
// word holds two words of the data side by side (little-endian hosts only).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvel_core::detail {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// lanes XORed with the n bytes at data, n a multiple of 8.
inline std::uint64_t xor_lanes(std::uint64_t lanes, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    lanes ^= v;
  }
  return lanes;
}

// The two 32-bit words side by side, folded into one.
inline std::uint32_t fold_lanes(std::uint64_t lanes) {
  return static_cast<std::uint32_t>(lanes) ^ static_cast<std::uint32_t>(lanes >> 32);
}

}  // namespace morvel_core::detail
