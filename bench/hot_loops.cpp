// The creator's hot loops alone, in memory, without files or the scan around
// them: the plain form's rolling hash and block index, the second form's
// gear hash and anchor index. Each is run over random bytes until it has
// taken at least a second (at least three rounds), and the best round's
// speed is printed: MB of input per second, or for the lookups millions of
// windows looked up per second.
//
//   build/release/bench/hot_loops [MiB]      default 64 MiB of input
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "form2/anchor_index.h"
#include "morvel_core/stream.h"
#include "plain/block_crc.h"
#include "plain/old_blocks.h"
#include "plain/old_index.h"
#include "plain/rolling_hash.h"

namespace {

using namespace morvel_core;
using namespace morvel_core::detail;
using Clock = std::chrono::steady_clock;

// What a loop computed, kept so that the compiler cannot drop the loop.
volatile std::uint64_t g_sink = 0;

// units: what a round gets through (bytes, or windows with per_window).
void measure(const char* name, std::uint64_t units, const std::function<std::uint64_t()>& round,
             bool per_window = false) {
  double best = 1e30, total = 0;
  int rounds = 0;
  while (rounds < 3 || total < 1.0) {
    const Clock::time_point start = Clock::now();
    g_sink = g_sink + round();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
    ++rounds;
  }
  std::printf("%-40s %10.1f %s  (best of %d rounds: %.3f s)\n", name, static_cast<double>(units) / best / 1e6,
              per_window ? "M windows/s" : "MB/s", rounds, best);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  if (mib == 0 || mib > 4096) {
    std::fprintf(stderr, "usage: hot_loops [MiB, 1 to 4096]\n");
    return 2;
  }
  const std::size_t size = mib << 20;
  std::vector<std::uint8_t> data(size);
  std::mt19937_64 random(93);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    for (int j = 0; j < 8; ++j) data[i + static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(word >> (8 * j));
  }

  // The plain form: a window of one block rolled over every byte.
  constexpr std::uint32_t kBlock = 2048;
  const RollingHash rolling(kBlock, 0x1234567);
  measure("rolling hash, per byte", size, [&] {
    std::uint64_t h = rolling.of_block(data.data());
    for (std::size_t i = kBlock; i < size; ++i) h = rolling.roll(h, data[i - kBlock], data[i]);
    return h;
  });

  // The old file's block index (at most 65535 blocks: blocks as large as the
  // input needs), built, then asked for windows that are and are not blocks.
  const std::uint32_t block_size =
      std::max<std::uint32_t>(kBlock, static_cast<std::uint32_t>((size / 65535 + 3) & ~std::size_t{3}));
  const auto block_count = static_cast<std::uint32_t>(std::min<std::size_t>(size / block_size, 65535));
  const std::uint64_t indexed = std::uint64_t{block_count} * block_size;
  const RollingHash block_hash(block_size, 0x7654321);
  measure("block index, build", indexed, [&] {
    MemorySource source(data.data(), data.size());
    OldBlocks blocks(source, block_size, block_count);
    const OldIndex index(source, blocks, block_hash, block_size, block_count);
    return index.class_count();
  });
  {
    MemorySource source(data.data(), data.size());
    OldBlocks blocks(source, block_size, block_count);
    const OldIndex index(source, blocks, block_hash, block_size, block_count);
    // Windows at every 61st offset, their block CRCs known (the scan rolls
    // them): a few are blocks, the rest are not.
    std::vector<std::uint32_t> crcs;
    for (std::uint64_t at = 0; at + block_size <= indexed; at += 61)
      crcs.push_back(block_crc(data.data() + at, block_size));
    const CrcFilter::View filter = index.crc_filter();
    measure(
        "block index, lookup of a window", crcs.size(),
        [&] {
          std::uint64_t found = 0;
          for (std::size_t i = 0; i < crcs.size(); ++i) {
            if (!filter.may_have(crcs[i])) continue;
            found += index.find(data.data() + i * 61, crcs[i]) != kNoClass;
          }
          return found;
        },
        true);
  }

  // The second form: the gear hash over every byte, anchors picked.
  const AnchorIndex::Plan plan = AnchorIndex::plan(size, 4, 22);
  measure("gear hash and anchors, per byte", size, [&] {
    const AnchorIndex index(plan);
    std::uint32_t h = 0;
    std::uint64_t anchors = 0;
    for (std::size_t i = 0; i < size; ++i) {
      h = AnchorIndex::roll(h, data[i]);
      anchors += index.is_anchor(h);
    }
    return anchors;
  });
  measure("anchor index, build", size, [&] {
    AnchorIndex index(plan);
    MemorySource source(data.data(), data.size());
    index.build(source, {});
    return index.memory();
  });
  {
    AnchorIndex index(plan);
    MemorySource source(data.data(), data.size());
    index.build(source, {});
    std::uint64_t looked = 0;
    for (std::size_t at = 0; at + AnchorIndex::kWindow <= size; at += 17) ++looked;
    measure(
        "anchor index, lookup of a window", looked,
        [&] {
          std::uint64_t found = 0;
          for (std::size_t at = 0; at + AnchorIndex::kWindow <= size; at += 17) {
            found += static_cast<std::uint64_t>(index.find(AnchorIndex::key_of(data.data() + at)).count);
          }
          return found;
        },
        true);
  }
  return 0;
}
