#include "form2/anchor_index.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include "common/workers.h"

#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

constexpr unsigned kCheckBits = 24;
// Window ends beyond 2^40 are not indexed: the slot has 40 bits for them.
constexpr std::uint64_t kMaxEnd = std::uint64_t{1} << (64 - kCheckBits);

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

AnchorIndex::Plan AnchorIndex::plan(std::uint64_t old_size, unsigned min_spacing_bits, unsigned max_table_bits) {
  Plan plan;
  plan.spacing_bits = min_spacing_bits;
  // About one slot per anchor, at least 1024, at most 2^max_table_bits.
  while (plan.spacing_bits < 30 && (old_size >> plan.spacing_bits) > (std::uint64_t{1} << max_table_bits)) {
    ++plan.spacing_bits;
  }
  plan.table_bits = 10;
  while (plan.table_bits < max_table_bits && (std::uint64_t{1} << plan.table_bits) < (old_size >> plan.spacing_bits)) {
    ++plan.table_bits;
  }
  return plan;
}

AnchorIndex::AnchorIndex(const Plan& plan)
    : anchor_shift_(32 - plan.spacing_bits),
      table_bits_(plan.table_bits),
      table_(sizeof(std::uint64_t) << plan.table_bits),
      slots_(static_cast<std::uint64_t*>(table_.data())) {}

std::uint64_t AnchorIndex::key_of(const std::uint8_t* window) {
  static_assert(kWindow == 16);
  std::uint64_t key = load64(window) * 0x9E3779B97F4A7C15ull;
  key = (key ^ load64(window + 8)) * 0xC2B2AE3D27D4EB4Full;
  return key ^ (key >> 29);
}

void AnchorIndex::insert(std::uint64_t key, std::uint64_t end) {
  if (end >= kMaxEnd) return;
  // Of the windows that meet in a bucket, the one that ends first keeps its
  // first slot and the one that ends last its second, whichever thread
  // comes first: the end is in the slot's high bits.
  const std::uint64_t entry = (end << kCheckBits) | (key & ((1u << kCheckBits) - 1));
  std::uint64_t* const bucket = slots_ + 2 * (key >> (65 - table_bits_));
  std::atomic_ref<std::uint64_t> first(bucket[0]);
  std::uint64_t held = first.load(std::memory_order_relaxed);
  while ((held == 0 || held > entry) && !first.compare_exchange_weak(held, entry, std::memory_order_relaxed)) {
  }
  std::atomic_ref<std::uint64_t> last(bucket[1]);
  held = last.load(std::memory_order_relaxed);
  while (held < entry && !last.compare_exchange_weak(held, entry, std::memory_order_relaxed)) {
  }
}

AnchorIndex::Ends AnchorIndex::find(std::uint64_t key) const {
  const std::uint64_t* const bucket = slots_ + 2 * (key >> (65 - table_bits_));
  Ends ends;
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t slot = bucket[i];
    if (slot != 0 && (slot & ((1u << kCheckBits) - 1)) == (key & ((1u << kCheckBits) - 1))) {
      ends.end[ends.count++] = slot >> kCheckBits;
    }
  }
  // One window alone in its bucket holds both slots.
  if (ends.count == 2 && ends.end[0] == ends.end[1]) ends.count = 1;
  return ends;
}

namespace {

// A window whose hash makes it an anchor, found ahead of the pass that
// indexes it: end is where the window ends, counted from the block's start.
struct Candidate {
  std::uint32_t end;
  std::uint32_t hash;
};

// Bytes looked at for anchors in one go, and the pieces the old file is read
// in.
constexpr std::size_t kBlock = std::size_t{64} * 1024;
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kStreams = 4;

// The hash of the (at most kWindow) bytes before p, of which `before` can be
// read: the hash a pass from the file's start has there, as bytes further
// back have been shifted out of it.
std::uint32_t hash_before(const std::uint8_t* p, std::size_t before) {
  const std::size_t n = std::min(before, AnchorIndex::kWindow);
  std::uint32_t hash = 0;
  for (std::size_t i = n; i > 0; --i) hash = AnchorIndex::roll(hash, p[-static_cast<std::ptrdiff_t>(i)]);
  return hash;
}

// Finds the windows ending in the n bytes at p whose hash is below limit, in
// order: the bytes split into kStreams stretches whose hashes are rolled side
// by side, since one hash's steps wait on each other. `before` bytes before p
// can be read. Each stretch's candidates go to out + its start; count[s]
// says how many.
void find_candidates(const std::uint8_t* p, std::size_t n, std::size_t before, std::uint32_t limit, Candidate* out,
                     std::size_t (&count)[kStreams]) {
  std::fill(std::begin(count), std::end(count), 0);
  const std::size_t stretch = n >= kStreams * AnchorIndex::kWindow ? n / kStreams : 0;
  std::size_t done = 0;
  if (stretch > 0) {
    std::uint32_t h[kStreams];
    for (std::size_t s = 0; s < kStreams; ++s) h[s] = hash_before(p + s * stretch, before + s * stretch);
    const std::uint8_t* q[kStreams] = {p, p + stretch, p + 2 * stretch, p + 3 * stretch};
    for (std::size_t i = 0; i < stretch; ++i) {
      for (std::size_t s = 0; s < kStreams; ++s) h[s] = AnchorIndex::roll(h[s], q[s][i]);
      // One test for the four in the common case that none is an anchor.
      if (std::min(std::min(h[0], h[1]), std::min(h[2], h[3])) >= limit) [[likely]] {
        continue;
      }
      const unsigned found = unsigned{h[0] < limit} | unsigned{h[1] < limit} << 1 | unsigned{h[2] < limit} << 2 |
                             unsigned{h[3] < limit} << 3;
      for (std::size_t s = 0; s < kStreams; ++s) {
        if ((found >> s) & 1) {
          out[s * stretch + count[s]++] = {static_cast<std::uint32_t>(s * stretch + i + 1), h[s]};
        }
      }
    }
    done = kStreams * stretch;
    // The last stretch takes what the division left.
    std::uint32_t hash = h[kStreams - 1];
    for (std::size_t i = done; i < n; ++i) {
      hash = AnchorIndex::roll(hash, p[i]);
      if (hash < limit)
        out[(kStreams - 1) * stretch + count[kStreams - 1]++] = {static_cast<std::uint32_t>(i + 1), hash};
    }
    return;
  }
  std::uint32_t hash = hash_before(p, before);
  for (std::size_t i = 0; i < n; ++i) {
    hash = AnchorIndex::roll(hash, p[i]);
    if (hash < limit) out[count[0]++] = {static_cast<std::uint32_t>(i + 1), hash};
  }
}

// Whether the n bytes at p (n a multiple of 8) are all of one value.
bool one_value(const std::uint8_t* p, std::size_t n) {
  assert(n % 8 == 0);
  const std::uint64_t pattern = 0x0101010101010101ull * p[0];
  for (std::size_t i = 0; i < n; i += 8) {
    if (load64(p + i) != pattern) return false;
  }
  return true;
}

}  // namespace

AnchorIndex::Range AnchorIndex::index_range(InputSpans& bytes, std::uint64_t begin, std::uint64_t end, bool hold_first,
                                            const Observe& observe) {
  Range range;
  const std::unique_ptr<Candidate[]> candidates(new Candidate[kBlock]);
  const std::uint32_t limit = std::uint32_t{1} << anchor_shift_;
  struct Pending {
    std::uint64_t key, end;
  };
  constexpr std::size_t kAhead = 16;
  Pending waiting[kAhead];
  std::size_t queued = 0;
  bool first = hold_first;
  for (std::uint64_t done = begin; done < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - done));
    // Each piece comes with the window before it, so that its hashes are
    // those of one pass over the whole file.
    const auto warm = static_cast<std::size_t>(std::min<std::uint64_t>(done, kWindow));
    const std::uint8_t* piece = bytes.span(done - warm, done + n) + warm;
    if (observe) observe(piece, n);
    for (std::size_t at = 0; at < n; at += kBlock) {
      const std::size_t length = std::min(kBlock, n - at);
      // In a run of one value the hash stands still at the value's fixed
      // point (run_hash): a block that is all run, window before it
      // included, has an anchor everywhere or nowhere. Runs of zeros fill
      // much of a disk image.
      const std::uint8_t* block = piece + at;
      if (warm + at >= kWindow && length % 8 == 0 && run_hash(block[0]) >= limit &&
          one_value(block - kWindow, kWindow + length)) {
        continue;
      }
      std::size_t count[kStreams];
      find_candidates(piece + at, length, warm + at, limit, candidates.get(), count);
      const std::size_t stretch = length >= kStreams * kWindow ? length / kStreams : 0;
      for (std::size_t s = 0; s < kStreams; ++s) {
        for (const Candidate* c = candidates.get() + s * stretch; c < candidates.get() + s * stretch + count[s]; ++c) {
          // A hash that repeats the anchor's before is passed over: a run of
          // one byte value would make every byte of it an anchor.
          if (!first && c->hash == range.last) continue;
          range.last = c->hash;
          const std::uint64_t window_end = done + at + c->end;
          if (window_end < kWindow) continue;
          const std::uint64_t key = key_of(piece + at + c->end - kWindow);
          if (first) {
            // Whether it counts depends on the anchor before, in the range
            // before: the caller decides.
            first = false;
            range.first = {key, window_end, c->hash};
            continue;
          }
          // The table is far larger than any cache: each slot is fetched
          // ahead and filled a few anchors later.
          __builtin_prefetch(&slots_[2 * (key >> (65 - table_bits_))], 1);
          Pending& slot = waiting[queued++ % kAhead];
          if (queued > kAhead) insert(slot.key, slot.end);
          slot = {key, window_end};
        }
      }
    }
    done += n;
  }
  for (std::size_t k = queued > kAhead ? queued - kAhead : 0; k < queued; ++k) {
    insert(waiting[k % kAhead].key, waiting[k % kAhead].end);
  }
  return range;
}

void AnchorIndex::build(RandomAccessSource& old_file, const Observe& observe) {
  InputSpans bytes(old_file, FileRole::old_file, kPiece + kWindow);
  index_range(bytes, 0, old_file.size(), false, observe);
  bytes.check();
}

void AnchorIndex::build(RandomAccessSource& old_file, RandomAccessSource& second_reader, const Observe& observe) {
  // The second half on a thread of its own, reading through its own reader.
  const std::uint64_t size = old_file.size();
  const std::uint64_t middle = size / 2;
  Beside<Range> second([&] {
    InputSpans bytes(second_reader, FileRole::old_file, kPiece + kWindow);
    const Range range = index_range(bytes, middle, size, true, {});
    bytes.check();
    return range;
  });
  Range first;
  try {
    InputSpans bytes(old_file, FileRole::old_file, kPiece + kWindow);
    first = index_range(bytes, 0, middle, false, observe);
    bytes.check();
  } catch (...) {
    second.wait();
    throw;
  }
  const Range after = second.get();
  if (after.first.end != 0 && after.first.hash != first.last) insert(after.first.key, after.first.end);
}

}  // namespace morvel_core::detail
