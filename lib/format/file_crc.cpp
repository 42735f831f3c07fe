#include "morvel/file_crc.h"

#include <cstring>

namespace morvel {

void FileCrc::update(const std::uint8_t* data, std::size_t n) {
  // Bytes up to the next word boundary of the file go one at a time.
  while (n > 0 && (offset_ & 3) != 0) {
    word_ ^= std::uint32_t{*data++} << (8 * (offset_ & 3));
    ++offset_;
    --n;
  }
  // Whole words: XOR is lane-wise, so eight bytes at a time hold two words of
  // the file side by side (little-endian hosts only).
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  std::uint64_t lanes = lanes_;
  const std::size_t wide = n & ~std::size_t{7};
  for (std::size_t i = 0; i < wide; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    lanes ^= v;
  }
  lanes_ = lanes;
  offset_ += wide;
  for (std::size_t i = wide; i < n; ++i) {
    word_ ^= std::uint32_t{data[i]} << (8 * (offset_ & 3));
    ++offset_;
  }
}

std::uint32_t FileCrc::value() const {
  return static_cast<std::uint32_t>(lanes_) ^ static_cast<std::uint32_t>(lanes_ >> 32) ^ word_;
}

std::uint32_t file_crc_of(const std::uint8_t* data, std::size_t n) {
  FileCrc crc;
  crc.update(data, n);
  return crc.value();
}

}  // namespace morvel
