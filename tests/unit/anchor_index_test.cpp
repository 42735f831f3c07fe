// The second form's index of old content: anchors of the new file find the
// old windows of equal content wherever that moved, the plan keeps the table
// bounded, and indexing in two halves gives the same index as in one pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "form2/anchor_index.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;

namespace {

// The anchors of bytes by the index's own rule: the ends of the windows
// whose gear hash has its top bits clear, passing over an anchor whose hash
// equals the one before (a run of one byte value).
std::vector<std::uint64_t> anchor_ends(const AnchorIndex& index, const Bytes& bytes) {
  std::vector<std::uint64_t> ends;
  std::uint32_t hash = 0;
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hash = AnchorIndex::roll(hash, bytes[i]);
    if (i + 1 < AnchorIndex::kWindow || !index.is_anchor(hash) || (!ends.empty() && hash == last)) continue;
    ends.push_back(i + 1);
    last = hash;
  }
  return ends;
}

bool finds(const AnchorIndex& index, const std::uint8_t* window, std::uint64_t old_end) {
  const AnchorIndex::Ends ends = index.find(AnchorIndex::key_of(window));
  for (int i = 0; i < ends.count; ++i) {
    if (ends.end[i] == old_end) return true;
  }
  return false;
}

void build(AnchorIndex& index, const Bytes& old_file) {
  MemorySource source(old_file);
  index.build(source, {});
}

}  // namespace

TEST(AnchorIndex, PlanKeepsTheTableWithinItsBoundAndSpacesAnchorsFurtherInstead) {
  unsigned last_spacing = 0;
  for (const std::uint64_t old_size : {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{1} << 20,
                                       std::uint64_t{64} << 20, std::uint64_t{1} << 34, std::uint64_t{1} << 40}) {
    const AnchorIndex::Plan plan = AnchorIndex::plan(old_size, 4, 22);
    EXPECT_LE(plan.table_bits, 22u) << old_size;
    EXPECT_GE(plan.spacing_bits, 4u) << old_size;
    EXPECT_GE(plan.spacing_bits, last_spacing) << old_size;
    last_spacing = plan.spacing_bits;
    // Slots for about every anchor, as long as the bound allows.
    const std::uint64_t anchors = old_size >> plan.spacing_bits;
    if (plan.table_bits < 22) {
      EXPECT_GE(std::uint64_t{1} << plan.table_bits, anchors / 2) << old_size;
    }
  }
  EXPECT_GT(AnchorIndex::plan(std::uint64_t{1} << 40, 4, 22).spacing_bits, 10u);
}

TEST(AnchorIndex, ContentIsFoundWhereverItMoved) {
  const Bytes old_file = random_bytes(std::size_t{1} << 20, 7);
  AnchorIndex index(AnchorIndex::plan(old_file.size(), 4, 22));
  build(index, old_file);
  // The old file's second half first, then 13 bytes of its own, then the
  // first half: every window ends elsewhere than it did.
  Bytes new_file(old_file.begin() + (1 << 19), old_file.end());
  const Bytes inserted = random_bytes(13, 8);
  new_file.insert(new_file.end(), inserted.begin(), inserted.end());
  new_file.insert(new_file.end(), old_file.begin(), old_file.begin() + (1 << 19));

  const std::vector<std::uint64_t> ends = anchor_ends(index, new_file);
  ASSERT_GT(ends.size(), 1000u);
  std::size_t found = 0, within_moved = 0;
  for (const std::uint64_t end : ends) {
    const std::uint64_t begin = end - AnchorIndex::kWindow;
    std::uint64_t old_end = 0;
    if (end <= (1u << 19)) {
      old_end = end + (1u << 19);
    } else if (begin >= (1u << 19) + 13) {
      old_end = end - (1u << 19) - 13;
    } else {
      continue;  // a window over the inserted bytes
    }
    ++within_moved;
    if (finds(index, new_file.data() + begin, old_end)) ++found;
  }
  // A bucket keeps two windows of all whose keys meet there: random content
  // loses some to others, never most.
  EXPECT_GT(found * 100, within_moved * 60) << found << " of " << within_moved;
  // Bytes that are nowhere in the old file find nothing there.
  const Bytes unrelated = random_bytes(std::size_t{1} << 16, 9);
  std::size_t false_finds = 0;
  for (const std::uint64_t end : anchor_ends(index, unrelated)) {
    const AnchorIndex::Ends hit = index.find(AnchorIndex::key_of(unrelated.data() + end - AnchorIndex::kWindow));
    for (int i = 0; i < hit.count; ++i) {
      if (std::equal(unrelated.begin() + static_cast<std::ptrdiff_t>(end - AnchorIndex::kWindow),
                     unrelated.begin() + static_cast<std::ptrdiff_t>(end),
                     old_file.begin() + static_cast<std::ptrdiff_t>(hit.end[i] - AnchorIndex::kWindow))) {
        ++false_finds;
      }
    }
  }
  EXPECT_EQ(false_finds, 0u);
}

TEST(AnchorIndex, TwoHalvesIndexAsOnePassDoes) {
  // Sizes around the middle's page and window: the second half's first
  // anchors need the window before it.
  for (const std::size_t size : {std::size_t{100'003}, std::size_t{1} << 20, (std::size_t{3} << 20) + 17}) {
    Bytes old_file = random_bytes(size, size);
    // Runs of one value across the middle, where the rule about equal
    // hashes meets the split.
    std::fill(old_file.begin() + static_cast<std::ptrdiff_t>(size / 2 - 300),
              old_file.begin() + static_cast<std::ptrdiff_t>(size / 2 + 300), 0);
    const AnchorIndex::Plan plan = AnchorIndex::plan(size, 4, 22);
    AnchorIndex one(plan);
    build(one, old_file);
    AnchorIndex two(plan);
    MemorySource first(old_file), second(old_file);
    std::uint64_t observed = 0;
    two.build(first, second, [&](const std::uint8_t*, std::size_t n) { observed += n; });
    EXPECT_GT(observed, 0u);
    std::size_t compared = 0;
    for (std::size_t end = AnchorIndex::kWindow; end <= size; end += 5) {
      const std::uint64_t key = AnchorIndex::key_of(old_file.data() + end - AnchorIndex::kWindow);
      const AnchorIndex::Ends a = one.find(key), b = two.find(key);
      ASSERT_EQ(a.count, b.count) << size << " at " << end;
      for (int i = 0; i < a.count; ++i) ASSERT_EQ(a.end[i], b.end[i]) << size << " at " << end;
      compared += a.count > 0;
    }
    EXPECT_GT(compared, size / 5 / 64) << size;
  }
}

}  // namespace morvel_core::test
