#pragma once
// The old file as the second form's creator reads it: at any offset, through
// a few windows held at once, so that both the reading on where the last
// match ended and the jumps to where an anchor points cost little, in memory
// that does not grow with the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "io/input_spans.h"
#include "morvel_core/error.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class OldPages {
 public:
  OldPages(RandomAccessSource& file, FileRole role);

  std::uint64_t size() const { return size_; }
  // The bytes from offset on that lie in its page (at least one while
  // offset < size, none at the end).
  std::span<const std::uint8_t> from(std::uint64_t offset);
  // The bytes before offset that lie in one page with the byte before it,
  // ending at offset (none at offset 0).
  std::span<const std::uint8_t> before(std::uint64_t offset);
  // Copies the n bytes at offset to into (false where the file has fewer),
  // from a page held or else by a read of their own: a look at a place the
  // scan may not go to costs no page. What is read so is not checked, so it
  // only guides the scan.
  bool peek(std::uint64_t offset, std::size_t n, std::uint8_t* into);
  // Throws when any byte handed out was not the file's.
  void check() const;

 private:
  static constexpr unsigned kPageBits = 18;
  static constexpr std::size_t kPage = std::size_t{1} << kPageBits;
  static constexpr std::size_t kSlots = 16;

  const std::uint8_t* page(std::uint64_t index, std::size_t& length);

  RandomAccessSource& file_;
  std::uint64_t size_;
  std::unique_ptr<std::unique_ptr<InputSpans>[]> slots_;
  std::uint64_t held_[kSlots];
  const std::uint8_t* bytes_[kSlots] = {};
};

}  // namespace morvel_core::detail
