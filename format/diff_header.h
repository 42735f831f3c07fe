#pragma once
// The header of a diff file: an uninterpreted text of up to 255 bytes, the day
// number the diff was made on, the exact size of the old file it applies to,
// and the block size. Integers are little-endian.
#include <array>
#include <cstdint>

namespace mo {

struct DiffHeader {
  std::uint8_t text_length = 0;
  std::array<std::uint8_t, 255> text{};
  std::uint16_t day = 0;
  std::uint32_t old_size = 0;
  std::uint16_t block_size = 0;
};

// A header with an empty text, as the creator writes it.
inline constexpr std::size_t kPlainHeaderSize = 9;
inline constexpr std::size_t kTrailerSize = 4;
// Bytes of a diff outside its record area, for a text of text_length bytes.
inline constexpr std::int64_t diff_overhead(std::uint8_t text_length) {
  return std::int64_t{text_length} + 13;
}

std::array<std::uint8_t, kPlainHeaderSize> encode_plain_header(std::uint16_t day, std::uint32_t old_size,
                                                               std::uint16_t block_size);

}  // namespace mo
