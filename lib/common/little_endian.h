/*
 * Stores and loads integers byte by byte, lowest first, so neither the machine's byte order nor
 * the pointer's alignment matters.
 */
#pragma once
// Little-endian integers as the diff format stores them.
#include <cstdint>

namespace morvel_core::detail {

inline void store_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t load_le32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would reach
  // the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace morvel_core::detail
