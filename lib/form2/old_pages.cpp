/*
 * Reads a file at any offset through 16 windows of one 256 KiB page each. from() and before() go
 * through page(), which loads a page into its slot when another one is there, while peek() uses
 * only what is held and otherwise reads the file directly. Count on a returned span only until a
 * page of the same slot is loaded.
 */
#include "form2/old_pages.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace morvel_core::detail {

OldPages::OldPages(RandomAccessSource& file, FileRole role)
    : file_(file), size_(file.size()), slots_(new std::unique_ptr<InputSpans>[kSlots]) {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i] = std::make_unique<InputSpans>(file, role, kPage);
  // No page index can reach this value, so it marks a slot as empty and the first page() there
  // loads.
  std::fill(std::begin(held_), std::end(held_), std::numeric_limits<std::uint64_t>::max());
}

const std::uint8_t* OldPages::page(std::uint64_t index, std::size_t& length) {
  // Pages 16 apart share a slot: page 17 displaces page 1, while 16 neighbouring pages can be held
  // together.
  const std::size_t slot = static_cast<std::size_t>(index % kSlots);
  const std::uint64_t start = index << kPageBits;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(kPage, size_ - start));
  if (held_[slot] != index) {
    // The file must deliver what it said it holds: a file that shrank while
    // it was read would give a diff of something else.
    bytes_[slot] = slots_[slot]->span(start, start + length);
    held_[slot] = index;
  }
  return bytes_[slot];
}

std::span<const std::uint8_t> OldPages::from(std::uint64_t offset) {
  if (offset >= size_) return {};
  std::size_t length;
  const std::uint8_t* bytes = page(offset >> kPageBits, length);
  const std::size_t at = static_cast<std::size_t>(offset & (kPage - 1));
  return {bytes + at, length - at};
}

std::span<const std::uint8_t> OldPages::before(std::uint64_t offset) {
  if (offset == 0 || offset > size_) return {};
  std::size_t length;
  const std::uint8_t* bytes = page((offset - 1) >> kPageBits, length);
  // Counting from the byte before offset makes a page boundary give a full page: 262144 yields all
  // of page 0, 262145 one byte of page 1.
  const std::size_t end = static_cast<std::size_t>(((offset - 1) & (kPage - 1)) + 1);
  return {bytes, end};
}

bool OldPages::peek(std::uint64_t offset, std::size_t n, std::uint8_t* into) {
  // Compared by subtraction, since offset + n could wrap around.
  if (offset > size_ || n > size_ - offset) return false;
  const std::uint64_t index = offset >> kPageBits;
  const std::size_t slot = static_cast<std::size_t>(index % kSlots);
  const std::size_t at = static_cast<std::size_t>(offset & (kPage - 1));
  // A range that runs over the page's end takes the direct read even when its first page is held.
  if (held_[slot] == index && at + n <= kPage) {
    std::memcpy(into, bytes_[slot] + at, n);
    return true;
  }
  return file_.read_at(into, n, offset) == n;
}

void OldPages::check() const {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i]->check();
}

}  // namespace morvel_core::detail
