// Block size and count from the old file's size and the options.
#include <gtest/gtest.h>

#include "creator/block_geometry.h"
#include "creator/creator_messages.h"
#include "platform/failure.h"

namespace mo {
namespace {

// One row: the option with its value and the old size go in, the block size and count are expected
// out.
struct Case {
  SizeOption option;
  std::uint16_t value;
  std::int64_t old_size;
  std::uint16_t block_size;
  std::uint16_t block_count;
};

// The value goes into both fields, so one column of the table serves as a size or as a count,
// whichever the option asks for.
CreatorOptions options_for(SizeOption option, std::uint16_t value) {
  CreatorOptions options;
  options.size_option = option;
  options.requested_count = value;
  options.requested_size = value;
  return options;
}

// Checks exact results, then that the count is the whole number of blocks that fit, and the two
// lines printed.
TEST(BlockGeometry, SettlesSizeAndCount) {
  // Without an option about 12'000 blocks are aimed at: 10'000'000 / 12'000 is 833, cut to 832 as
  // a multiple of 4, which gives 12'019 blocks. A size asked for is cut likewise (10 to 8) and
  // grows when the count would not fit 16 bits: 1'000'000 bytes in blocks of 8 would be 125'000,
  // so 16 is taken. A count of 300 for 1'000 bytes would mean blocks of 3, so the least size, 4,
  // leaves 250.
  const Case cases[] = {
      {SizeOption::none, 0, 8, 4, 2},
      {SizeOption::none, 0, 47'999, 4, 11'999},
      {SizeOption::none, 0, 48'000, 4, 12'000},
      {SizeOption::none, 0, 100'000, 8, 12'500},
      {SizeOption::none, 0, 1'048'576, 84, 12'483},
      {SizeOption::none, 0, 10'000'000, 832, 12'019},
      // Large files: the candidate is clamped to the largest block size.
      {SizeOption::none, 0, 786'431'999, 65'532, 12'000},
      {SizeOption::none, 0, 786'432'000, 65'532, 12'000},
      {SizeOption::none, 0, 2'147'483'647, 65'532, 32'770},
      {SizeOption::block_size, 512, 100, 100, 1},
      {SizeOption::block_size, 10, 1'000, 8, 125},
      {SizeOption::block_size, 4, 262'140, 4, 65'535},
      {SizeOption::block_size, 4, 262'141, 8, 32'767},
      {SizeOption::block_size, 4, 1'000'000, 16, 62'500},
      {SizeOption::block_count, 7, 1'000, 140, 7},
      {SizeOption::block_count, 300, 1'000, 4, 250},
      // Few blocks asked for: the largest blocks, not a size cut to 16 bits.
      {SizeOption::block_count, 1, 1'048'576, 65'532, 16},
      {SizeOption::block_count, 1, 65'536, 65'532, 1},
      {SizeOption::block_count, 1, 1'000, 1'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "old size " << c.old_size << ", option value " << c.value);
    CapturingConsole console;
    const BlockGeometry g = compute_geometry(options_for(c.option, c.value), c.old_size, 100, console);
    EXPECT_EQ(g.block_size, c.block_size);
    EXPECT_EQ(g.block_count, c.block_count);
    EXPECT_EQ(g.dwords_per_block, c.block_size / 4);
    EXPECT_LE(std::int64_t{g.block_count} * g.block_size, c.old_size);
    // Widened before multiplying: for the largest old size 32'771 * 65'532 is beyond a 32-bit int.
    // What is left after the last block is shorter than a block.
    EXPECT_LT(c.old_size, std::int64_t{g.block_count + 1} * g.block_size);
    EXPECT_EQ(console.text(), "\n Blockgroesse: " + std::to_string(c.block_size) +
                                  "\n Anzahl der Bloecke in der alten Datei: " + std::to_string(c.block_count) + "\n");
  }
}

TEST(BlockGeometry, InvariantsHoldForEveryOptionOnAwkwardSizes) {
  // From the smallest size accepted to the largest 32-bit signed one, with sizes just past 65'536
  // and 65'535 * 4 between them.
  for (const std::int64_t old_size : {8ll, 9ll, 4'095ll, 65'537ll, 262'141ll, 99'999'999ll, 2'147'483'647ll}) {
    for (const std::uint16_t value : {1, 4, 7, 100, 4'096, 65'532, 65'535}) {
      for (const SizeOption option : {SizeOption::none, SizeOption::block_size, SizeOption::block_count}) {
        // Block sizes outside 4 to 65'532 are not tried as a size, but the same values still run
        // as a count and with no option.
        if (option == SizeOption::block_size && (value < 4 || value > 65'532)) continue;
        CapturingConsole console;
        const BlockGeometry g = compute_geometry(options_for(option, value), old_size, 8, console);
        SCOPED_TRACE(testing::Message() << old_size << " " << value << " -> " << g.block_size << " x " << g.block_count);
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
    const char* message;
  };
  // With both files too short the old one is reported; 7 and 8 mark the limit on either side.
  for (const Refusal& r : {Refusal{5, 5, kOldTooSmall}, Refusal{7, 100, kOldTooSmall}, Refusal{8, 7, kNewTooSmall}}) {
    CapturingConsole console;
    try {
      compute_geometry(CreatorOptions{}, r.old_size, r.new_size, console);
      // Reached only when nothing was thrown; it records the failure and lets the other rows run.
      ADD_FAILURE() << "accepted " << r.old_size << ", " << r.new_size;
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.exit_code, 1);
      EXPECT_EQ(failure.message, r.message);
      // The refusal comes before the block size and count are printed.
      EXPECT_EQ(console.text(), "");
    }
  }
}

}  // namespace
}  // namespace mo
