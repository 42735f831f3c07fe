#pragma once
// The file CRC that a diff's trailer holds: the XOR of all little-endian
// 32-bit words of a file, the file extended with zero bytes to a multiple of
// four. Despite the name it is no polynomial CRC. Nothing here throws or
// allocates; a FileCrc is used by one thread at a time.
#include <cstddef>
#include <cstdint>

namespace morvel_core {

class FileCrc {
 public:
  // Takes the next n bytes of the file from data (null only where n is 0),
  // in pieces of any size.
  void update(const std::uint8_t* data, std::size_t n);
  // The file CRC of the bytes taken so far; taking more may follow.
  std::uint32_t value() const;

 private:
  std::uint64_t lanes_ = 0;  // two words side by side, folded in value()
  std::uint32_t word_ = 0;   // bytes of a word begun in an earlier call
  std::size_t offset_ = 0;   // bytes taken so far, modulo 4 is what matters
};

// The file CRC of n bytes at data (null only where n is 0).
std::uint32_t file_crc_of(const std::uint8_t* data, std::size_t n);

}  // namespace morvel_core
