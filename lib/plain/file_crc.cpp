#include "morvel_core/file_crc.h"

#include <cstring>

#include "plain/word_xor.h"

namespace morvel_core {

void FileCrc::update(const std::uint8_t* data, std::size_t n) {
  // Bytes up to the next word boundary of the file go one at a time.
  while (n > 0 && (offset_ & 3) != 0) {
    word_ ^= std::uint32_t{*data++} << (8 * (offset_ & 3));
    ++offset_;
    --n;
  }
  // Whole words, eight bytes at a time.
  const std::size_t wide = n & ~std::size_t{7};
  lanes_ = detail::xor_lanes(lanes_, data, wide);
  offset_ += wide;
  for (std::size_t i = wide; i < n; ++i) {
    word_ ^= std::uint32_t{data[i]} << (8 * (offset_ & 3));
    ++offset_;
  }
}

std::uint32_t FileCrc::value() const { return detail::fold_lanes(lanes_) ^ word_; }

std::uint32_t file_crc_of(const std::uint8_t* data, std::size_t n) {
  FileCrc crc;
  crc.update(data, n);
  return crc.value();
}

}  // namespace morvel_core
