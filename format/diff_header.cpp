/*
 * Packs the header without padding: a zero text length at byte 0, the day at 1, the old size at 3,
 * the block size at 7.
 */
#include "format/diff_header.h"

#include "format/little_endian.h"

namespace mo {

std::array<std::uint8_t, kPlainHeaderSize> encode_plain_header(std::uint16_t day, std::uint32_t old_size,
                                                               std::uint16_t block_size) {
  std::array<std::uint8_t, kPlainHeaderSize> bytes{};
  bytes[0] = 0;
  store_le16(&bytes[1], day);
  store_le32(&bytes[3], old_size);
  store_le16(&bytes[7], block_size);
  return bytes;
}

}  // namespace mo
