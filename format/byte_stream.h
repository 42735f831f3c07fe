#pragma once
// The streams the format's writer and reader work on. Implementations decide
// what a failed read or write means (the programs end the run); a read that
// comes up short at the end of its data is not a failure.
#include <cstddef>
#include <cstdint>

namespace mo {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const std::uint8_t* data, std::size_t n) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Delivers up to n bytes, fewer only when the data ends.
  virtual std::size_t read(std::uint8_t* destination, std::size_t n) = 0;
};

class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;
  // Delivers up to n bytes from offset, fewer only when the data ends.
  virtual std::size_t read_at(std::uint8_t* destination, std::size_t n, std::int64_t offset) = 0;
};

}  // namespace mo
