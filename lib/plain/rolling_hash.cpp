#include "plain/rolling_hash.h"

#include <cassert>

#include "morvel_core/limits.h"

namespace morvel_core::detail {

namespace {

struct DotSums {
  std::uint64_t low, high;
};

// Sums of data[i] * low[i] and data[i] * high[i]; below 2^56 for blocks of up
// to 65532 bytes, so no sum can overflow. On x86-64 built for several
// instruction sets; the best one the machine has is chosen at load time.
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), optimize("O3")))
#endif
DotSums
dot_sums(const std::uint8_t* data, const std::uint32_t* low, const std::uint32_t* high, std::uint32_t n) {
  std::uint64_t sum_low = 0, sum_high = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    sum_low += std::uint64_t{data[i]} * low[i];
    sum_high += std::uint64_t{data[i]} * high[i];
  }
  return {sum_low, sum_high};
}

}  // namespace

RollingHash::RollingHash(std::uint32_t block_size, std::uint64_t base) : block_size_(block_size), base_(base) {
  // The bound under which dot_sums cannot overflow.
  assert(block_size <= kMaxBlockSize);
  std::uint64_t power = 1;
  for (std::uint32_t i = 0; i < block_size; ++i) power = mul(power, base);
  for (std::uint32_t b = 0; b < 256; ++b) leaving_[b] = mul(b, power);
}

void RollingHash::make_power_tables() const {
  power_low_.reset(new std::uint32_t[block_size_]);
  power_high_.reset(new std::uint32_t[block_size_]);
  std::uint64_t power = 1;
  for (std::uint32_t i = block_size_; i-- > 0;) {
    power_low_[i] = static_cast<std::uint32_t>(power);
    power_high_[i] = static_cast<std::uint32_t>(power >> 32);
    power = mul(power, base_);
  }
}

std::uint64_t RollingHash::of_block(const std::uint8_t* data) const {
  if (!power_low_) make_power_tables();
  const DotSums sums = dot_sums(data, power_low_.get(), power_high_.get(), block_size_);
  return reduce((static_cast<uint128>(sums.high) << 32) + sums.low);
}

}  // namespace morvel_core::detail
