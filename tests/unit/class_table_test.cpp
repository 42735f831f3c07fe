// The index's lookup structures on their own: the open-addressing table of
// classes and the Bloom filter over block CRCs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "plain/class_table.h"
#include "plain/crc_filter.h"

namespace morvel_core {

using namespace morvel_core::detail;
namespace {

TEST(ClassTable, EveryClassIsFoundUnderItsKeyAndNoneUnderAnother) {
  ClassTable table(8);  // 16 slots, half of them taken
  const std::vector<std::uint64_t> key_of = {3, 19, 4, 35, 3 + (1ull << 40), 7, 7 << 16, 0};
  for (std::uint32_t c = 0; c < key_of.size(); ++c) table.insert(key_of[c], c);
  for (std::uint32_t c = 0; c < key_of.size(); ++c) {
    std::size_t visits = 0;
    EXPECT_EQ(table.find(key_of[c],
                         [&](std::uint32_t d) {
                           ++visits;
                           return key_of[d] == key_of[c];
                         }),
              c);
    EXPECT_LE(visits, key_of.size());
  }
  EXPECT_EQ(table.find(99, [&](std::uint32_t d) { return key_of[d] == 99; }), kNoClass);
}

// Block CRCs of text have the top bit of every byte clear; they must not
// crowd into long runs, or every lookup walks them.
TEST(ClassTable, KeysOfTextStayInShortRuns) {
  constexpr std::uint32_t kClasses = 65535;
  ClassTable table(kClasses);
  std::mt19937 random(11);
  std::vector<std::uint64_t> keys;
  for (std::uint32_t c = 0; c < kClasses; ++c) {
    keys.push_back(random() & 0x7F7F7F7Fu);
    table.insert(keys.back(), c);
  }
  std::uint64_t visits = 0;
  for (std::uint32_t c = 0; c < kClasses; ++c) {
    table.find(keys[c], [&](std::uint32_t d) {
      ++visits;
      return d == c;
    });
  }
  EXPECT_LT(visits, 3u * kClasses);  // about 1.5 for a table half full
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
}  // namespace morvel_core
