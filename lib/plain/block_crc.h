#pragma once
// The block CRC: the XOR of the little-endian 32-bit words of a block. It is
// computed at memory speed and moves with a one-byte step of the window in a
// few operations, which makes it the first, cheap test of every window; being
// easy to fool, it only ever lets a stronger test through.
#include <cstdint>
#include <cstring>

#include "plain/word_xor.h"

namespace morvel_core::detail {

inline std::uint32_t block_crc(const std::uint8_t* data, std::uint32_t block_size) {
  const std::uint32_t i = block_size & ~std::uint32_t{7};
  std::uint32_t crc = detail::fold_lanes(detail::xor_lanes(0, data, i));
  if (i < block_size) {
    std::uint32_t v;
    std::memcpy(&v, data + i, 4);
    crc ^= v;
  }
  return crc;
}

// The block CRC of a window moved on by one byte: byte lanes 1 to 3 become
// lanes 0 to 2, and lane 0 loses the byte leaving and takes the byte entering
// as lane 3. Exact for every block size that is a multiple of 4.
inline std::uint32_t roll_crc(std::uint32_t crc, std::uint8_t leaving, std::uint8_t entering) {
  return (crc >> 8) | (((crc & 0xFF) ^ leaving ^ entering) << 24);
}

}  // namespace morvel_core::detail
