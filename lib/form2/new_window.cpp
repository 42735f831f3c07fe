#include "form2/new_window.h"

#include <algorithm>
#include <cassert>

namespace morvel_core::detail {

NewWindow::NewWindow(RandomAccessSource& file, Observe observe)
    : spans_(file, FileRole::new_file, kCapacity), observe_(std::move(observe)), size_(file.size()) {}

const std::uint8_t* NewWindow::span(std::uint64_t from, std::uint64_t to) {
  to = std::min(to, size_);
  if (to > end_ || data_ == nullptr) {
    assert(from >= mark_ && from <= to && to - mark_ <= kCapacity);
    // Everything from the mark on, and as much after it as the window holds.
    // (Bytes not yet seen by observe_ are kept too; the scan never passes
    // over bytes it has not reached, so this changes nothing but guards it.)
    const std::uint64_t keep = std::min({mark_, from, observe_ ? observed_ : from});
    data_ = spans_.span(keep, std::min<std::uint64_t>(size_, keep + kCapacity));
    base_ = keep;
    end_ = spans_.end();
    if (observe_ && end_ > observed_) {
      observe_(at(observed_), static_cast<std::size_t>(end_ - observed_));
      observed_ = end_;
    }
  }
  return at(from);
}

}  // namespace morvel_core::detail
