#include "create/anchor_index.h"

#include <algorithm>
#include <cstring>
#include <memory>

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
  std::uint64_t& slot = slots_[key >> (64 - table_bits_)];
  if (slot == 0) slot = (end << kCheckBits) | (key & ((1u << kCheckBits) - 1));
}

std::optional<std::uint64_t> AnchorIndex::find(std::uint64_t key) const {
  const std::uint64_t slot = slots_[key >> (64 - table_bits_)];
  if (slot == 0 || (slot & ((1u << kCheckBits) - 1)) != (key & ((1u << kCheckBits) - 1))) return std::nullopt;
  return slot >> kCheckBits;
}

void AnchorIndex::build(ByteSource& old_sequence, std::uint64_t size) {
  constexpr std::size_t kPiece = 256 * 1024;
  // Each piece comes after the window's bytes of the piece before.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWindow + kPiece]);
  std::uint8_t* const piece = buffer.get() + kWindow;
  std::uint32_t hash = 0;
  std::uint32_t last = 0;
  struct Pending {
    std::uint64_t key, end;
  };
  constexpr std::size_t kAhead = 16;
  Pending waiting[kAhead];
  std::size_t queued = 0;
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - done));
    old_sequence.read(piece, n);
    for (std::size_t i = 0; i < n; ++i) {
      hash = roll(hash, piece[i]);
      if (is_anchor(hash) && hash != last) {
        last = hash;
        const std::uint64_t end = done + i + 1;
        if (end >= kWindow) {
          // The table is far larger than any cache: each slot is fetched
          // ahead and filled a few anchors later.
          const std::uint64_t key = key_of(piece + i + 1 - kWindow);
          __builtin_prefetch(&slots_[key >> (64 - table_bits_)], 1);
          Pending& slot = waiting[queued++ % kAhead];
          if (queued > kAhead) insert(slot.key, slot.end);
          slot = {key, end};
        }
      }
    }
    done += n;
    std::memmove(buffer.get(), piece + n - kWindow, kWindow);
  }
  // In the order they were found, so that the first window of a key stays.
  for (std::size_t k = queued > kAhead ? queued - kAhead : 0; k < queued; ++k) {
    insert(waiting[k % kAhead].key, waiting[k % kAhead].end);
  }
}

}  // namespace morvel
