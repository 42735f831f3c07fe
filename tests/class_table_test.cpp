// The index's lookup structures on their own: the open-addressing table of
// classes and the Bloom filter over block CRCs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "create/class_table.h"
#include "create/crc_filter.h"

namespace morvel {
namespace {

TEST(ClassTable, KeysSharingSlotsAreFoundInInsertionOrder) {
  ClassTable table(8);  // 16 slots
  // Keys 3, 19 and 35 start at slot 3, 4 at slot 4: one run over slots 3 to 6.
  table.insert(3, 0);
  table.insert(19, 1);
  table.insert(4, 2);
  table.insert(35, 3);
  const std::vector<std::uint64_t> key_of = {3, 19, 4, 35};

  std::vector<std::uint32_t> visited;
  EXPECT_EQ(table.find(35, [&](std::uint32_t c) {
    visited.push_back(c);
    return key_of[c] == 35;
  }),
            3u);
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(table.find(19, [&](std::uint32_t c) { return key_of[c] == 19; }), 1u);
  // A key starting inside the run sees the rest of it; one at an empty slot
  // sees nothing.
  EXPECT_EQ(table.find(21, [](std::uint32_t) { return true; }), 2u);
  EXPECT_EQ(table.find(9, [](std::uint32_t) { return true; }), kNoClass);
}

TEST(ClassTable, RunsWrapAroundTheEndAndEveryClassIsFound) {
  ClassTable table(65535);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> keys;
  // Many keys on the last slots, so that their runs wrap to the start.
  for (std::uint32_t c = 0; c < 65535; ++c) {
    const std::uint64_t key = c % 4 == 0 ? 0xFFFFFFFFull - c % 64 : random();
    keys.push_back(key);
    table.insert(key, c);
  }
  for (std::uint32_t c = 0; c < 65535; ++c) {
    ASSERT_EQ(table.find(keys[c], [&](std::uint32_t d) { return d == c; }), c);
  }
}

TEST(CrcFilter, LetsEveryAddedCrcThroughAndFewOthers) {
  CrcFilter filter(65535);
  std::mt19937 random(3);
  std::vector<std::uint32_t> added;
  for (int i = 0; i < 65535; ++i) {
    // CRCs of similar blocks share their low bits: half of them do here.
    added.push_back(i % 2 == 0 ? random() : (random() << 16) | 0x1234);
    filter.add(added.back());
  }
  const CrcFilter::View view = filter.view();
  for (const std::uint32_t crc : added) ASSERT_TRUE(view.may_have(crc));
  int passed = 0;
  for (int i = 0; i < 1'000'000; ++i) passed += view.may_have(random());
  EXPECT_LT(passed, 10'000);  // under 1 %
}

}  // namespace
}  // namespace morvel
