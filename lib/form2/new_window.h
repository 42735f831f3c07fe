#pragma once
// The new file as the second form's creator reads it: once, from its start,
// in spans that keep the bytes from a mark on (those that may still become
// part of the diff) and reach as far as asked.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "io/input_spans.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class NewWindow {
 public:
  // The bytes kept and reached together stay within this: what the scan
  // holds back for a backward extension (1 MiB) and a step beyond it. The
  // file is mapped twice this much at a time.
  static constexpr std::size_t kCapacity = std::size_t{5} << 18;
  // Sees every byte of the file once, in order, as the window first reaches it.
  using Observe = std::function<void(const std::uint8_t*, std::size_t)>;

  explicit NewWindow(RandomAccessSource& file, Observe observe = {});

  std::uint64_t size() const { return size_; }
  // Makes [from, to) available (to at most size(); from at or after the
  // mark, and to - mark at most kCapacity) and returns the byte at from.
  const std::uint8_t* span(std::uint64_t from, std::uint64_t to);
  // The byte at offset, which must be available.
  const std::uint8_t* at(std::uint64_t offset) const { return data_ + (offset - base_); }
  // Where the bytes available end.
  std::uint64_t end() const { return end_; }
  // Bytes before offset are no longer needed.
  void keep_from(std::uint64_t offset) {
    if (offset > mark_) mark_ = offset;
  }
  // Throws when any byte handed out was not the file's.
  void check() const { spans_.check(); }

 private:
  InputSpans spans_;
  Observe observe_;
  std::uint64_t size_;
  const std::uint8_t* data_ = nullptr;  // the byte at base_
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t mark_ = 0;
  std::uint64_t observed_ = 0;
};

}  // namespace morvel_core::detail
