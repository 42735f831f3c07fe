#include "creator/rolling_hash.h"

namespace mo {

RollingHash::RollingHash(std::uint32_t block_size, std::uint64_t base) : block_size_(block_size), base_(base) {
  base_pow4_ = mul(mul(base, base), mul(base, base));
  std::uint64_t power = 1;
  for (std::uint32_t i = 0; i < block_size; ++i) power = mul(power, base);
  for (std::uint32_t b = 0; b < 256; ++b) leaving_[b] = mul(b, power);
}

std::uint64_t RollingHash::of_block(const std::uint8_t* data) const {
  // The sum over bytes i of data[i] * base^(n-1-i), split into four lanes by
  // i mod 4 so that four independent multiplication chains run side by side;
  // the block size is always a multiple of 4.
  std::uint64_t lane0 = 0, lane1 = 0, lane2 = 0, lane3 = 0;
  const std::uint64_t step = base_pow4_;
  for (std::uint32_t i = 0; i < block_size_; i += 4) {
    lane0 = reduce(static_cast<uint128>(lane0) * step + data[i]);
    lane1 = reduce(static_cast<uint128>(lane1) * step + data[i + 1]);
    lane2 = reduce(static_cast<uint128>(lane2) * step + data[i + 2]);
    lane3 = reduce(static_cast<uint128>(lane3) * step + data[i + 3]);
  }
  std::uint64_t hash = lane0;
  hash = reduce(static_cast<uint128>(hash) * base_ + lane1);
  hash = reduce(static_cast<uint128>(hash) * base_ + lane2);
  hash = reduce(static_cast<uint128>(hash) * base_ + lane3);
  return hash;
}

}  // namespace mo
