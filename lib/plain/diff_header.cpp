/*
 * Lays a diff header out as bytes: the text with its length before it, then day, old size and
 * block size, little-endian.
 */
#include "morvel_core/diff_header.h"

#include <algorithm>

#include "common/guarded.h"
#include "common/little_endian.h"
#include "morvel_core/error.h"
#include "morvel_core/limits.h"

namespace morvel_core {

std::vector<std::uint8_t> encode_diff_header(const DiffHeader& header) {
  return detail::guarded([&]() -> std::vector<std::uint8_t> {
    if (header.text.size() > kMaxTextLength) throw Error(Errc::text_too_long);
    // Nine bytes besides the text: one for its length, then 2 + 4 + 2 for the fields, so a 10-byte
    // text gives 19.
    std::vector<std::uint8_t> bytes(header.text.size() + 9);
    bytes[0] = static_cast<std::uint8_t>(header.text.size());
    std::copy(header.text.begin(), header.text.end(), bytes.begin() + kTextOffset);
    std::uint8_t* fields = bytes.data() + kTextOffset + header.text.size();
    detail::store_le16(fields, header.day);
    detail::store_le32(fields + 2, header.old_size);
    detail::store_le16(fields + 6, header.block_size);
    return bytes;
  });
}

}  // namespace morvel_core
