#pragma once
// A plain, slow model of the creator's scan as first designed: XOR block CRCs
// in 65536 buckets, candidate lists walked entry by entry, a window moved by
// copying its bytes. The tests hold the fast creator to this model's output
// byte for byte.
#include <cstdint>
#include <vector>

namespace morvel_core::test {

std::vector<std::uint8_t> reference_diff(const std::vector<std::uint8_t>& old_bytes,
                                         const std::vector<std::uint8_t>& new_bytes, std::uint16_t block_size,
                                         std::uint16_t block_count, std::uint16_t day);

}  // namespace morvel_core::test
