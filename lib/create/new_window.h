#pragma once
// The new file as the second form's creator reads it: once, from its start,
// into a buffer that keeps the bytes from a mark on (those that may still
// become part of the diff) and reads on as far as asked.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "morvel/stream.h"

namespace morvel {

class NewWindow {
 public:
  // The bytes kept and read ahead together stay within this.
  static constexpr std::size_t kCapacity = std::size_t{2} << 20;

  NewWindow(ByteSource& sequence, std::uint64_t size);

  std::uint64_t size() const { return size_; }
  // Makes [from, to) available (to at most size(); from at or after the
  // mark, and to - mark at most kCapacity) and returns the byte at from.
  const std::uint8_t* span(std::uint64_t from, std::uint64_t to);
  // The byte at offset, which must be available.
  const std::uint8_t* at(std::uint64_t offset) const { return buffer_.get() + (offset - base_); }
  // Where the bytes available end.
  std::uint64_t end() const { return base_ + length_; }
  // Bytes before offset are no longer needed.
  void keep_from(std::uint64_t offset) {
    if (offset > mark_) mark_ = offset;
  }

 private:
  ByteSource& sequence_;
  std::uint64_t size_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t base_ = 0;  // offset of the buffer's first byte
  std::size_t length_ = 0;
  std::uint64_t mark_ = 0;
};

}  // namespace morvel
