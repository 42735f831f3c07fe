#pragma once
// Where content of the old file lies, found by content rather than by
// position: a window of kWindow bytes whose gear hash has its top bits clear
// is an anchor, wherever it stands, and the index keeps, for a window key
// taken at every anchor of the old file, the offset where that window ends.
// The same rule picks anchors in the new file, so content moved by any
// number of bytes, or repacked, meets its old anchors again. Anchors lie
// about `spacing` bytes apart; the table has a fixed number of slots, set
// from the old file's size, in buckets of two: of the windows whose keys
// meet in a bucket, the first and the last of the old file. An
// anchor whose hash equals the anchor's before it is passed over, as a run
// of one byte value would otherwise make every byte of it an anchor; the
// scan of the new file passes over the same ones.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "io/input_spans.h"
#include "morvel_core/stream.h"
#include "platform/large_table.h"

namespace morvel_core::detail {

// The gear hash's byte values: fixed, so that the same files give the same
// diff.
constexpr std::array<std::uint32_t, 256> make_gear_table() {
  std::array<std::uint32_t, 256> table{};
  std::uint64_t state = 0x6D6F7276656C3230ull;
  for (auto& entry : table) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    entry = static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
  }
  return table;
}

inline constexpr std::array<std::uint32_t, 256> kGear = make_gear_table();

class AnchorIndex {
 public:
  static constexpr std::size_t kWindow = 16;
  // Each byte moves the hash on by this many bits, so that a byte
  // kWindow bytes back has left it.
  static constexpr unsigned kRollBits = 32 / kWindow;

  struct Plan {
    unsigned spacing_bits = 6;  // anchors 2^spacing_bits bytes apart on average
    unsigned table_bits = 10;   // 2^table_bits slots of 8 bytes
  };
  // Slots for about every anchor of the old file, at most 2^max_table_bits
  // of them (the spacing grows where they would not fit).
  static Plan plan(std::uint64_t old_size, unsigned min_spacing_bits, unsigned max_table_bits);

  explicit AnchorIndex(const Plan& plan);

  // Sees the bytes of the old file as the index reads them.
  using Observe = std::function<void(const std::uint8_t*, std::size_t)>;

  // Reads the old file from its start to its end and indexes its anchors;
  // observe, where given, sees every byte once, in order.
  void build(RandomAccessSource& old_file, const Observe& observe);
  // The same in two halves side by side: the first on the calling thread
  // (observe sees it), the second on a thread of its own, reading through
  // second_reader, which the calling thread does not use meanwhile. The
  // index is the same.
  void build(RandomAccessSource& old_file, RandomAccessSource& second_reader, const Observe& observe);

  static std::uint32_t roll(std::uint32_t hash, std::uint8_t byte) { return (hash << kRollBits) + kGear[byte]; }
  // The hash in a run of one byte value, where it stands still:
  // (h << kRollBits) + gear = h.
  static constexpr std::uint32_t run_hash(std::uint8_t byte) {
    std::uint32_t inverse = 1;  // of 2^kRollBits - 1, modulo 2^32 (Newton's iteration)
    const std::uint32_t d = (1u << kRollBits) - 1;
    for (int i = 0; i < 5; ++i) inverse *= 2u - d * inverse;
    return (0u - kGear[byte]) * inverse;
  }
  bool is_anchor(std::uint32_t hash) const { return (hash >> anchor_shift_) == 0; }
  // The key of the kWindow bytes at window.
  static std::uint64_t key_of(const std::uint8_t* window);
  // The old offsets where windows of this key end, as far as indexed: the
  // first and the last such window.
  struct Ends {
    std::uint64_t end[2] = {};
    int count = 0;
  };
  Ends find(std::uint64_t key) const;

  std::size_t memory() const { return table_.size(); }

 private:
  struct Anchor {
    std::uint64_t key = 0, end = 0;  // end 0: none
    std::uint32_t hash = 0;
  };
  struct Range {
    std::uint32_t last = 0;  // the hash of its last anchor
    Anchor first;            // with hold_first: its first anchor, not indexed
  };
  // Indexes the anchors whose windows end after begin and up to end,
  // reading the bytes from begin on (and, where begin is not 0, the window
  // before it first).
  Range index_range(InputSpans& bytes, std::uint64_t begin, std::uint64_t end, bool hold_first, const Observe& observe);
  void insert(std::uint64_t key, std::uint64_t end);

  unsigned anchor_shift_;
  unsigned table_bits_;
  platform::LargeTable table_;
  std::uint64_t* slots_;  // pairs of window end << 24 | 24 check bits of the key; 0 empty
};

}  // namespace morvel_core::detail
