#include "create/anchor_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>

#include "morvel/error.h"

namespace morvel {

namespace {

constexpr unsigned kCheckBits = 24;
// Window ends beyond 2^40 are not indexed: the slot has 40 bits for them.
constexpr std::uint64_t kMaxEnd = std::uint64_t{1} << (64 - kCheckBits);

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The hash a run of at least kWindow zeros holds: every earlier byte has
// been shifted out of it.
constexpr std::uint32_t zero_run_hash() {
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < 32; ++i) hash = AnchorIndex::roll(hash, 0);
  return hash;
}
constexpr std::uint32_t kZeroRunHash = zero_run_hash();
static_assert(AnchorIndex::kWindow == 32 && AnchorIndex::roll(kZeroRunHash, 0) == kZeroRunHash);

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
  return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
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
  std::uint64_t key = load64(window) * 0x9E3779B97F4A7C15ull;
  key = (key ^ load64(window + 8)) * 0xC2B2AE3D27D4EB4Full;
  key = (key ^ load64(window + 16)) * 0x165667B19E3779F9ull;
  key = (key ^ load64(window + 24)) * 0x27D4EB2F165667C5ull;
  return key ^ (key >> 29);
}

void AnchorIndex::insert(std::uint64_t key, std::uint64_t end) {
  if (end >= kMaxEnd) return;
  // The window that ends first keeps the slot, whichever thread comes
  // first: the end is in the slot's high bits.
  const std::uint64_t entry = (end << kCheckBits) | (key & ((1u << kCheckBits) - 1));
  std::atomic_ref<std::uint64_t> slot(slots_[key >> (64 - table_bits_)]);
  std::uint64_t held = slot.load(std::memory_order_relaxed);
  while ((held == 0 || held > entry) && !slot.compare_exchange_weak(held, entry, std::memory_order_relaxed)) {
  }
}

std::optional<std::uint64_t> AnchorIndex::find(std::uint64_t key) const {
  const std::uint64_t slot = slots_[key >> (64 - table_bits_)];
  if (slot == 0 || (slot & ((1u << kCheckBits) - 1)) != (key & ((1u << kCheckBits) - 1))) return std::nullopt;
  return slot >> kCheckBits;
}

AnchorIndex::Range AnchorIndex::index_range(ByteSource& bytes, std::uint64_t begin, std::uint64_t end,
                                            bool hold_first) {
  constexpr std::size_t kPiece = 256 * 1024;
  Range range;
  // Each piece comes after the window's bytes of the piece before; a range
  // that does not start the file starts from the window before it, read
  // first, so that its hashes are those of one pass over the whole file.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWindow + kPiece]());
  std::uint8_t* const piece = buffer.get() + kWindow;
  std::uint32_t hash = 0;
  if (begin > 0) {
    const auto warm = static_cast<std::size_t>(std::min<std::uint64_t>(begin, kWindow));
    bytes.read(piece - warm, warm);
    for (std::size_t i = 0; i < warm; ++i) hash = roll(hash, piece[i - warm]);
  }
  struct Pending {
    std::uint64_t key, end;
  };
  constexpr std::size_t kAhead = 16;
  Pending waiting[kAhead];
  std::size_t queued = 0;
  bool first = hold_first;
  for (std::uint64_t done = begin; done < end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - done));
    bytes.read(piece, n);
    // A piece of zeros after a window of zeros leaves everything as it was:
    // the hash stays at the value a run of zeros holds it at, and an anchor
    // there has been taken once already. Disk images are mostly such runs.
    if (hash == kZeroRunHash && (!is_anchor(hash) || (!first && range.last == hash)) && all_zero(piece, n)) {
      done += n;
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      hash = roll(hash, piece[i]);
      if (is_anchor(hash) && (first || hash != range.last)) {
        range.last = hash;
        const std::uint64_t window_end = done + i + 1;
        if (window_end < kWindow) continue;
        const std::uint64_t key = key_of(piece + i + 1 - kWindow);
        if (first) {
          // Whether it counts depends on the anchor before, in the range
          // before: the caller decides.
          first = false;
          range.first = {key, window_end, hash};
          continue;
        }
        // The table is far larger than any cache: each slot is fetched
        // ahead and filled a few anchors later.
        __builtin_prefetch(&slots_[key >> (64 - table_bits_)], 1);
        Pending& slot = waiting[queued++ % kAhead];
        if (queued > kAhead) insert(slot.key, slot.end);
        slot = {key, window_end};
      }
    }
    done += n;
    std::memmove(buffer.get(), piece + n - kWindow, kWindow);
  }
  for (std::size_t k = queued > kAhead ? queued - kAhead : 0; k < queued; ++k) {
    insert(waiting[k % kAhead].key, waiting[k % kAhead].end);
  }
  return range;
}

void AnchorIndex::build(ByteSource& old_sequence, std::uint64_t size) { index_range(old_sequence, 0, size, false); }

void AnchorIndex::build(ByteSource& old_sequence, std::uint64_t size, RandomAccessSource& second_reader) {
  // The second half on a thread of its own, reading through its own reader.
  const std::uint64_t middle = size / 2;
  class From final : public ByteSource {
   public:
    From(RandomAccessSource& source, std::uint64_t offset) : source_(source), offset_(offset) {}
    std::size_t read(std::uint8_t* destination, std::size_t n) override {
      if (source_.read_at(destination, n, offset_) != n) throw Error(Errc::io_error, FileRole::old_file);
      offset_ += n;
      return n;
    }

   private:
    RandomAccessSource& source_;
    std::uint64_t offset_;
  };
  auto second = std::async(std::launch::async, [&] {
    From from(second_reader, middle - std::min<std::uint64_t>(middle, kWindow));
    return index_range(from, middle, size, true);
  });
  Range first;
  try {
    first = index_range(old_sequence, 0, middle, false);
  } catch (...) {
    second.wait();
    throw;
  }
  const Range after = second.get();
  if (after.first.end != 0 && after.first.hash != first.last) insert(after.first.key, after.first.end);
}

}  // namespace morvel
