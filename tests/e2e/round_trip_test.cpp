// Both built programs together: for many generated pairs, morvel's diff is the
// same in memory mode and disk mode, and ostrid rebuilds the new file from it.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "support/test_support.h"

namespace morvel_core::test {
namespace {

struct Pair {
  std::string kind;
  Bytes old_file, new_file;
  // An empty string means that neither morvel run gets a size option.
  std::string size_option;  // "" or -S.../-N...
};

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The seed is fixed, so a built test makes the same pairs on each run. All draws come from one
// generator: one more or one fewer changes the pairs made after it.
std::vector<Pair> generated_pairs() {
  std::mt19937_64 random(42);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<Pair> pairs;
  for (int i = 0; i < 8; ++i) {
    const std::size_t size = 8 + below(200'000);
    // Rounds 0, 3 and 6 take -S with a multiple of 4 from 4 to 256, rounds 1, 4 and 7 take -N with
    // 1 to 3000, and rounds 2 and 5 go without an option.
    const std::string option = i % 3 == 0   ? "-S" + std::to_string(4 * (1 + below(64)))
                               : i % 3 == 1 ? "-N" + std::to_string(1 + below(3000))
                                            : "";
    const Bytes base = random_bytes(size, random());

    pairs.push_back({"unrelated", base, random_bytes(8 + below(100'000), random()), option});

    Bytes shuffled;  // the old file's 1 KiB pieces in another order, with a seam of new bytes
    // The extra piece covers the tail: 2500 bytes give 3 pieces, the last with 452 bytes left of
    // the 1024 asked for.
    std::vector<std::size_t> pieces(size / 1024 + 1);
    std::iota(pieces.begin(), pieces.end(), 0);
    std::shuffle(pieces.begin(), pieces.end(), random);
    for (std::size_t p : pieces) append(shuffled, slice(base, p * 1024, 1024));
    append(shuffled, random_bytes(below(50), random()));
    pairs.push_back({"shuffled", base, shuffled, option});

    Bytes edited;  // insertions and deletions of a few bytes
    for (std::size_t at = 0; at < size;) {
      const std::size_t keep = 1 + below(20'000);
      append(edited, slice(base, at, keep));
      // Half the time up to 8 old bytes are skipped as a deletion. keep is at least 1, so the loop
      // always moves on and ends.
      at += keep + (below(2) ? below(9) : 0);
      if (below(2)) append(edited, random_bytes(1 + below(9), random()));
    }
    // Deletions can shrink a tiny file, so this holds the new one to the least size drawn above, 8
    // bytes.
    if (edited.size() < 8) append(edited, Bytes(8, '!'));
    pairs.push_back({"insertions and deletions", base, edited, option});

    Bytes zeros(size, 0), zeros_new(size + below(5000), 0);  // zero regions with a few changes
    // The offsets of the two files are drawn independently and may repeat, so each file gets at
    // most 20 nonzero bytes.
    for (int k = 0; k < 20; ++k) zeros[below(size)] = 1, zeros_new[below(zeros_new.size())] = 2;
    pairs.push_back({"zero regions", zeros, zeros_new, option});

    const Bytes unit = random_bytes(4 * (1 + below(300)), random());  // one block repeated
    Bytes repeated, repeated_new;
    while (repeated.size() < size) append(repeated, unit);
    while (repeated_new.size() < size + 3 * unit.size() + 5) append(repeated_new, unit);
    // Cuts the new file, usually inside a unit: with size 1000 and a unit of 400, the old file has
    // 1200 bytes and the new one 2205, five units and 205 bytes.
    repeated_new.resize(size + 3 * unit.size() + 5);
    pairs.push_back({"repeated block", repeated, repeated_new, option});

    // Sizes at and around whole blocks: identical files, and one byte more.
    const std::size_t whole = 4096 * (1 + below(4));
    const Bytes exact = random_bytes(whole, random());
    Bytes longer = exact;
    longer.push_back(7);
    pairs.push_back({"identical whole blocks", exact, exact, "-S1024"});
    pairs.push_back({"one byte past the blocks", exact, longer, "-S1024"});
    pairs.push_back({"one byte short", longer, exact, "-S1024"});
  }
  return pairs;
}

TEST(RoundTrip, BothModesAgreeAndOstridRebuildsTheNewFile) {
  int checked = 0;
  for (const Pair& pair : generated_pairs()) {
    SCOPED_TRACE(testing::Message() << pair.kind << " " << pair.size_option << ": old " << pair.old_file.size()
                                    << ", new " << pair.new_file.size());
    TempDir dir;
    write_file(dir / "old", pair.old_file);
    write_file(dir / "new", pair.new_file);
    // The two runs differ only in -C and in the diff's name, so both diffs exist side by side for
    // the comparison.
    std::vector<std::string> memory_args = {"old", "new", "memory.dif"}, disk_args = {"old", "new", "disk.dif", "-C"};
    if (!pair.size_option.empty()) memory_args.push_back(pair.size_option), disk_args.push_back(pair.size_option);
    ASSERT_EQ(run_program(morvel_path(), memory_args, dir.path().string()).exit_code, 0);
    ASSERT_EQ(run_program(morvel_path(), disk_args, dir.path().string()).exit_code, 0);
    const Bytes diff = read_file(dir / "memory.dif");
    // Once the diffs are equal, applying one of them covers both modes.
    ASSERT_EQ(diff, read_file(dir / "disk.dif"));

    // ostrid deletes the old file and the diff once it succeeds, so it works on a copy.
    write_file(dir / "base", pair.old_file);
    const ProgramResult applied = run_program(ostrid_path(), {"base", "rebuilt", "memory.dif"}, dir.path().string());
    ASSERT_EQ(applied.exit_code, 0) << applied.output;
    EXPECT_EQ(read_file(dir / "rebuilt"), pair.new_file);
    EXPECT_FALSE(file_exists(dir / "base"));
    EXPECT_FALSE(file_exists(dir / "memory.dif"));
    ++checked;
  }
  // 8 rounds of 8 pairs each; a kind added to or taken from generated_pairs() changes this number.
  EXPECT_EQ(checked, 64);
}

}  // namespace
}  // namespace morvel_core::test
