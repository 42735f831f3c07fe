#include "create/new_window.h"

#include <algorithm>
#include <cstring>

namespace morvel {

NewWindow::NewWindow(ByteSource& sequence, std::uint64_t size)
    : sequence_(sequence), size_(size), buffer_(new std::uint8_t[kCapacity]) {}

const std::uint8_t* NewWindow::span(std::uint64_t from, std::uint64_t to) {
  to = std::min(to, size_);
  if (to > end()) {
    // Drop what lies before the mark, then read as much as fits.
    const std::uint64_t keep = std::min(mark_, from);
    const auto dropped = static_cast<std::size_t>(keep - base_);
    if (dropped > 0) {
      std::memmove(buffer_.get(), buffer_.get() + dropped, length_ - dropped);
      length_ -= dropped;
      base_ = keep;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kCapacity - length_, size_ - end()));
    if (wanted > 0) {
      // The sequence delivers all it is asked for or throws.
      sequence_.read(buffer_.get() + length_, wanted);
      length_ += wanted;
    }
  }
  return at(from);
}

}  // namespace morvel
