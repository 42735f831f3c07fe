// Block size and count from the old file's size and the options.
#include <gtest/gtest.h>

#include "morvel_core/create.h"
#include "morvel_core/error.h"

namespace morvel_core {
namespace {

// Pins how plan_geometry turns an old file's size and one option into a block size and a block
// count, and which files it refuses. One test compares exact results row by row, the next checks
// the rules on a grid of sizes and options, and the last takes the error codes for files that are
// too short. The block size is a multiple of 4 from 4 to 65532, and the count is the number of
// whole blocks in the old file.
struct Case {
  BlockRequest option;
  std::uint16_t value;
  std::int64_t old_size;
  std::uint16_t block_size;
  std::uint16_t block_count;
};

CreateOptions options_for(BlockRequest option, std::uint16_t value) {
  CreateOptions options;
  options.block_request = option;
  options.requested = value;
  return options;
}

TEST(BlockGeometry, SettlesSizeAndCount) {
  // The automatic rows agree with a target of 12000 blocks: 100000 / 12000 is 8 when rounded down
  // to a multiple of 4, and 100000 / 8 gives 12500 blocks. A requested size grows when the count
  // would not do: at size 4, 65535 blocks cover 262140 bytes, so 262141 moves on to 8.
  const Case cases[] = {
      {BlockRequest::automatic, 0, 8, 4, 2},
      {BlockRequest::automatic, 0, 47'999, 4, 11'999},
      {BlockRequest::automatic, 0, 48'000, 4, 12'000},
      {BlockRequest::automatic, 0, 100'000, 8, 12'500},
      {BlockRequest::automatic, 0, 1'048'576, 84, 12'483},
      {BlockRequest::automatic, 0, 10'000'000, 832, 12'019},
      // Large files: the candidate is clamped to the largest block size.
      {BlockRequest::automatic, 0, 786'431'999, 65'532, 12'000},
      {BlockRequest::automatic, 0, 786'432'000, 65'532, 12'000},
      {BlockRequest::automatic, 0, 2'147'483'647, 65'532, 32'770},
      {BlockRequest::block_size, 512, 100, 100, 1},
      {BlockRequest::block_size, 10, 1'000, 8, 125},
      {BlockRequest::block_size, 4, 262'140, 4, 65'535},
      {BlockRequest::block_size, 4, 262'141, 8, 32'767},
      {BlockRequest::block_size, 4, 1'000'000, 16, 62'500},
      {BlockRequest::block_count, 7, 1'000, 140, 7},
      {BlockRequest::block_count, 300, 1'000, 4, 250},
      // Few blocks asked for: the largest blocks, not a size cut to 16 bits.
      {BlockRequest::block_count, 1, 1'048'576, 65'532, 16},
      {BlockRequest::block_count, 1, 65'536, 65'532, 1},
      {BlockRequest::block_count, 1, 1'000, 1'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "old size " << c.old_size << ", option value " << c.value);
    const BlockGeometry g = plan_geometry(options_for(c.option, c.value), c.old_size, 100);
    EXPECT_EQ(g.block_size, c.block_size);
    EXPECT_EQ(g.block_count, c.block_count);
    EXPECT_LE(std::int64_t{g.block_count} * g.block_size, c.old_size);
    // Together with the line above this says that less than one block is left over. The sum
    // block_count + 1 is an int, so 65535 becomes 65536 and does not wrap to 0.
    EXPECT_LT(c.old_size, std::int64_t{g.block_count + 1} * g.block_size);
  }
}

TEST(BlockGeometry, InvariantsHoldForEveryOptionOnAwkwardSizes) {
  for (const std::int64_t old_size : {8ll, 9ll, 4'095ll, 65'537ll, 262'141ll, 99'999'999ll, 2'147'483'647ll}) {
    for (const std::uint16_t value : {1, 4, 7, 100, 4'096, 65'532, 65'535}) {
      for (const BlockRequest option : {BlockRequest::automatic, BlockRequest::block_size, BlockRequest::block_count}) {
        // An explicit block size is tried within 4 to 65532 only; the other two options take each
        // of the values.
        if (option == BlockRequest::block_size && (value < 4 || value > 65'532)) continue;
        // 8 is the smallest new size that is accepted.
        const BlockGeometry g = plan_geometry(options_for(option, value), old_size, 8);
        SCOPED_TRACE(testing::Message() << old_size << " " << value << " -> " << g.block_size << " x "
                                        << g.block_count);
        EXPECT_EQ(g.block_size % 4, 0);
        EXPECT_GE(g.block_size, 4);
        EXPECT_LE(g.block_size, 65'532);
        EXPECT_GE(g.block_count, 1);
        EXPECT_LE(std::int64_t{g.block_count} * g.block_size, old_size);
        EXPECT_LT(old_size, std::int64_t{g.block_count + 1} * g.block_size);
      }
    }
  }
}

TEST(BlockGeometry, RefusesFilesShorterThanEightBytesOldFirst) {
  struct Refusal {
    std::int64_t old_size, new_size;
    Errc code;
  };
  // In the first case both files are too short, and the error names the old one. 8 bytes are
  // enough, as the old file of the third case shows.
  for (const Refusal& r :
       {Refusal{5, 5, Errc::old_too_small}, Refusal{7, 100, Errc::old_too_small}, Refusal{8, 7, Errc::new_too_small}}) {
    try {
      plan_geometry(CreateOptions{}, r.old_size, r.new_size);
      // Reached only if nothing was thrown; without it an accepted file would pass unnoticed.
      ADD_FAILURE() << "accepted " << r.old_size << ", " << r.new_size;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), r.code);
    }
  }
}

}  // namespace
}  // namespace morvel_core
