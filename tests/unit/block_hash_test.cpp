// The two hashes of a block-sized window: the XOR block CRC and the rolling
// polynomial hash. Each one-byte roll must equal a fresh computation.
#include <gtest/gtest.h>

#include "plain/block_crc.h"
#include "plain/rolling_hash.h"
#include "support/test_support.h"

namespace morvel_core {

using namespace morvel_core::detail;
namespace {

TEST(BlockCrc, XorOfLittleEndianWords) {
  const test::Bytes abcd = test::bytes_of("abcd"), abcdefgh = test::bytes_of("abcdefgh");
  EXPECT_EQ(block_crc(abcd.data(), 4), 0x64636261u);
  EXPECT_EQ(block_crc(abcdefgh.data(), 8), 0x0C040404u);
  // Moved on by one byte with 'i' entering: the CRC of "bcdefghi".
  EXPECT_EQ(roll_crc(0x0C040404u, 'a', 'i'), 0x0C0C0404u);
  // Equal bytes that stand a multiple of 4 apart cancel: a different block,
  // the same CRC.
  const test::Bytes twin = test::bytes_of("efghabcd");
  EXPECT_EQ(block_crc(twin.data(), 8), block_crc(abcdefgh.data(), 8));
}

TEST(BlockHashes, RollingEqualsRecomputingForEveryBlockSize) {
  for (const std::uint32_t block : {4u, 8u, 12u, 100u, 1024u, 4100u, 65532u}) {
    const test::Bytes bytes = test::random_bytes(block + 3000, block);
    const RollingHash hash(block, 0x1F2E3D4C5B6A7988ull % RollingHash::kPrime);
    std::uint32_t crc = block_crc(bytes.data(), block);
    std::uint64_t strong = hash.of_block(bytes.data());
    for (std::size_t at = 1; at + block <= bytes.size(); ++at) {
      crc = roll_crc(crc, bytes[at - 1], bytes[at + block - 1]);
      strong = hash.roll(strong, bytes[at - 1], bytes[at + block - 1]);
      ASSERT_EQ(crc, block_crc(bytes.data() + at, block)) << "block " << block << " at " << at;
      ASSERT_EQ(strong, hash.of_block(bytes.data() + at)) << "block " << block << " at " << at;
    }
  }
}

TEST(BlockHashes, RollingHashSeparatesBlocksTheCrcConfuses) {
  // Blocks built so that their XOR CRCs agree: every word repeated.
  const RollingHash hash(8, 1'000'003);
  const test::Bytes a = test::bytes_of("abcdabcd"), b = test::bytes_of("wxyzwxyz");
  ASSERT_EQ(block_crc(a.data(), 8), block_crc(b.data(), 8));
  EXPECT_NE(hash.of_block(a.data()), hash.of_block(b.data()));
  // Values stay below the prime, the same window gives the same hash.
  const test::Bytes ones(8, 0xFF);
  EXPECT_LT(hash.of_block(ones.data()), RollingHash::kPrime);
  EXPECT_EQ(hash.of_block(a.data()), RollingHash(8, 1'000'003).of_block(a.data()));
}

}  // namespace
}  // namespace morvel_core
