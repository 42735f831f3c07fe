#pragma once
// The block CRC: the XOR of the little-endian 32-bit words of a block. Cheap
// enough to compute at memory speed, it tells most unequal blocks apart before
// one is read back from the old file.
#include <cstdint>
#include <cstring>

namespace mo {

inline std::uint32_t block_crc(const std::uint8_t* data, std::uint32_t block_size) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::uint64_t lanes = 0;
  std::uint32_t i = 0;
  for (; i + 8 <= block_size; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    lanes ^= v;
  }
  std::uint32_t crc = static_cast<std::uint32_t>(lanes) ^ static_cast<std::uint32_t>(lanes >> 32);
  if (i < block_size) {
    std::uint32_t v;
    std::memcpy(&v, data + i, 4);
    crc ^= v;
  }
  return crc;
}

}  // namespace mo
