#pragma once
// A polynomial hash of block-sized windows modulo the prime 2^61 - 1 with a
// base chosen per run. Unlike the XOR block CRC, which cancels equal bytes that
// stand a multiple of 4 apart, two different windows agree on it with
// probability below block size / 2^61 whatever their bytes, so a crafted new
// file cannot make many windows look like old blocks. Moving the window by one
// byte costs one multiplication; a whole block is a dot product with a table
// of the base's powers, which vectorises.
#include <cstdint>
#include <memory>

namespace morvel_core::detail {

__extension__ typedef unsigned __int128 uint128;

class RollingHash {
 public:
  static constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;

  // base: any value from 2 to kPrime - 2; a random one defeats crafted input.
  RollingHash(std::uint32_t block_size, std::uint64_t base);

  // Hash of the block_size bytes at data.
  std::uint64_t of_block(const std::uint8_t* data) const;

  // Hash of the window moved on by one byte: leaving drops out at the front,
  // entering comes in at the back.
  std::uint64_t roll(std::uint64_t hash, std::uint8_t leaving, std::uint8_t entering) const {
    return reduce(static_cast<uint128>(hash) * base_ + entering + (kPrime - leaving_[leaving]));
  }

  static std::uint64_t reduce(uint128 z) {
    std::uint64_t s = (static_cast<std::uint64_t>(z) & kPrime) + static_cast<std::uint64_t>(z >> 61);
    s = (s & kPrime) + (s >> 61);
    return s >= kPrime ? s - kPrime : s;
  }

  static std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return reduce(static_cast<uint128>(a) * b); }

 private:
  std::uint32_t block_size_;
  std::uint64_t base_;
  std::uint64_t leaving_[256];  // b * base^block_size for every byte value b
  // base^(block_size - 1 - i) split into its low and high 32 bits, so that a
  // block's hash is two sums of byte times 32-bit number that fit 64 bits.
  // Made on first use: many runs never hash a whole block, and the tables
  // take 8 bytes per byte of a block.
  void make_power_tables() const;
  mutable std::unique_ptr<std::uint32_t[]> power_low_;
  mutable std::unique_ptr<std::uint32_t[]> power_high_;
};

}  // namespace morvel_core::detail
