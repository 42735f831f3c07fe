/*
 * Holds the defaults a stream inherits unless it overrides them, and the bounds-checked copies
 * behind the in-memory source and sink.
 */
#include <algorithm>
#include <cstring>

#include "morvel_core/error.h"
#include "morvel_core/stream.h"

namespace morvel_core {

ByteSource::~ByteSource() = default;
RandomAccessSource::~RandomAccessSource() = default;
ByteSink::~ByteSink() = default;

// 0 tells the caller that no bytes were copied this way.
std::uint64_t ByteSink::copy_from(RandomAccessSource&, std::uint64_t, std::uint64_t) { return 0; }
std::uint64_t ByteSink::copy_from(ByteSource&, std::uint64_t) { return 0; }

void ByteSink::rewrite(std::uint64_t, const std::uint8_t*, std::size_t) { throw Error(Errc::io_error); }

void VectorSink::rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  // The offset is tested first so that the subtraction cannot wrap: with 10 bytes held, offset 8
  // and n 3 throw, as 3 > 2.
  if (offset > bytes_.size() || n > bytes_.size() - offset) throw Error(Errc::io_error);
  std::memcpy(bytes_.data() + offset, data, n);
}

std::size_t MemorySource::read(std::uint8_t* destination, std::size_t n) {
  const std::size_t got = read_at(destination, n, position_);
  position_ += got;
  return got;
}

std::size_t MemorySource::read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) {
  if (offset >= size_) return 0;
  // A read across the end is cut short: 5 bytes asked at offset 8 of 10 give 2.
  const std::size_t got = std::min<std::size_t>(n, size_ - static_cast<std::size_t>(offset));
  if (got > 0) std::memcpy(destination, data_ + offset, got);
  return got;
}

}  // namespace morvel_core
