/*
 * MemorySource reads from bytes it borrows, in sequence or at an offset, and VectorSink appends to
 * a vector it owns. Sequential reads go through read_at, which does the bounds checks, and only
 * read moves the position.
 */
#pragma once
// Streams over bytes in memory, for running the format's reader and writer
// (and the creator's core) without files.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "format/byte_stream.h"

namespace mo {

class MemorySource final : public ByteSource, public RandomAccessSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    const std::size_t got = read_at(destination, n, static_cast<std::int64_t>(position_));
    position_ += got;
    return got;
  }

  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::int64_t offset) override {
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes_.size()) return 0;
    // With 10 bytes held, asking for 4 at offset 8 yields 2.
    const std::size_t got = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
    if (got > 0) std::memcpy(destination, bytes_.data() + offset, got);
    return got;
  }

 private:
  // Not a copy: the caller's bytes must outlive this source.
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class VectorSink final : public ByteSink {
 public:
  void write(const std::uint8_t* data, std::size_t n) override { bytes_.insert(bytes_.end(), data, data + n); }
  // A later write may reallocate, so pointers into the vector do not last.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace mo
