// What the creator reports: the allocation figure of its memory plan and the
// two closing lines.
#include <gtest/gtest.h>

#include "allocation_figure.h"
#include "morvel_core/create.h"
#include "morvel_run.h"

namespace morvel_core {

using namespace morvel_core::cli;
namespace {

TEST(MemoryPlan, AllocationFigureFollowsTheTable) {
  struct Case {
    std::uint32_t block_size, block_count;
    std::int64_t old_size;
    bool image;
    std::uint32_t total;
  };
  const Case cases[] = {
      {100, 1000, 100'000, false, 336'346},
      {100, 1000, 100'003, true, 436'352},
      // One block and four-byte blocks take eight bytes where the formula
      // would give less; an odd block count rounds the entries up.
      {4, 1, 8, false, 131'074 + 8 + 131'072 + 8 + 16 + 64'000},
      {4, 3, 13, true, 131'074 + 20 + 131'072 + 12 + 16 + 64'000 + 13 + 1},
  };
  for (const auto& c : cases) {
    BlockGeometry geometry;
    geometry.old_size = static_cast<std::uint64_t>(c.old_size);
    geometry.block_size = static_cast<std::uint16_t>(c.block_size);
    geometry.block_count = static_cast<std::uint16_t>(c.block_count);
    EXPECT_EQ(allocation_figure(geometry, c.image), c.total) << c.block_size << " x " << c.block_count;
  }
}

TEST(Statistics, ReportsTimeRateAndDiffSize) {
  struct Case {
    std::uint32_t start, end;
    std::int64_t new_size, diff_length;
    std::string text;
  };
  const Case cases[] = {
      {0, 250, 1'000'000, 1'023,
       "\n Verstrichene Zeit: 0 Minuten und 2 Sekunden. 390 KB/s.\n Groesse der Diff-Datei: 0 KB.\n"},
      {0, 12'345, 100'000'000, 1'024,
       "\n Verstrichene Zeit: 2 Minuten und 3 Sekunden. 791 KB/s.\n Groesse der Diff-Datei: 1 KB.\n"},
      {10, 109, 1'024, 0, "\n Verstrichene Zeit: 0 Minuten und 0 Sekunden. 1 KB/s.\n Groesse der Diff-Datei: 0 KB.\n"},
      // The clock's 32 bits wrap during the run: 2.7 s are 2.7 s, not the
      // 715,827 minutes that exchanging the readings would report.
      {4'294'967'196u, 170, 276'480, 5'000,
       "\n Verstrichene Zeit: 0 Minuten und 2 Sekunden. 100 KB/s.\n Groesse der Diff-Datei: 4 KB.\n"},
      // No hundredth elapsed: the rate is taken over one.
      {7, 7, 1'024, 2'047,
       "\n Verstrichene Zeit: 0 Minuten und 0 Sekunden. 100 KB/s.\n Groesse der Diff-Datei: 1 KB.\n"},
      // Sizes whose product with 100 exceeds 32 bits.
      {0, 100, 2'147'483'647, 2'147'483'647,
       "\n Verstrichene Zeit: 0 Minuten und 1 Sekunden. 2097151 KB/s.\n Groesse der Diff-Datei: 2097151 KB.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statistics_text(c.start, c.end, c.new_size, c.diff_length), c.text);
  }
}

}  // namespace
}  // namespace morvel_core
