#pragma once
// Sequential writing to a File through a buffer (see BufferedOutput) that can
// leave holes: once asked to, it skips every run of zeros of at least a given
// length instead of writing it, so that a file that is mostly zeros, as a
// disk image is, takes the room of its data alone where the file system has
// holes. The file reads the same either way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/buffered_output.h"
#include "platform/file.h"

namespace morvel_core::platform {

// Holes are made in whole blocks of this size, counted from the file's
// start, where file systems make them.
inline constexpr std::size_t kSparseBlock = 4096;

// Splits n bytes that go to a file at position into what a sparse writer
// sees, in file order: pieces of data, on_data(bytes, length), and whole
// blocks of zeros, on_zeros(length). Stops when on_data returns false, and
// returns false then.
template <class OnData, class OnZeros>
bool split_zero_blocks(std::uint64_t position, const unsigned char* bytes, std::size_t n, OnData on_data,
                       OnZeros on_zeros) {
  std::size_t data_from = 0;
  std::size_t at = 0;
  while (at < n) {
    const std::size_t block =
        std::min<std::size_t>(n - at, kSparseBlock - static_cast<std::size_t>((position + at) % kSparseBlock));
    // Each byte equal to the one before, and the first zero.
    if (bytes[at] == 0 && std::memcmp(bytes + at, bytes + at + 1, block - 1) == 0) {
      if (at > data_from && !on_data(bytes + data_from, at - data_from)) return false;
      on_zeros(block);
      data_from = at + block;
    }
    at += block;
  }
  return n == data_from || on_data(bytes + data_from, n - data_from);
}

class SparseOutput {
 public:
  static constexpr std::size_t kBlock = kSparseBlock;

  explicit SparseOutput(File& file) : file_(file), output_(file) {}

  // From now on, runs of zeros of at least min_run bytes become holes.
  void leave_holes(std::uint64_t min_run) { min_run_ = min_run; }
  bool leaves_holes() const { return min_run_ != 0; }

  // All return false once the File has failed.
  bool write(const void* source, std::size_t n);
  // n zeros, known to be zeros (a hole of a file copied), written as write
  // would write them.
  bool zeros(std::uint64_t n);
  // Everything so far reaches the file, a run of zeros at its end as well.
  bool flush();

 private:
  bool settle_zeros();
  bool write_data(const unsigned char* data, std::size_t n);

  File& file_;
  BufferedOutput output_;
  std::uint64_t min_run_ = 0;   // 0: no holes
  std::uint64_t position_ = 0;  // bytes written so far, zeros included
  std::uint64_t zeros_ = 0;     // zeros at the end of those, not yet in the file
};

// What a SparseOutput that leaves runs of min_run zeros as holes would take
// of its file system for the bytes given, without writing them: a first
// pass learns whether a result fits before any of it is written.
class SparseSize {
 public:
  explicit SparseSize(std::uint64_t min_run) : min_run_(min_run) {}

  void write(const void* source, std::size_t n);
  void zeros(std::uint64_t n);
  // Bytes the file takes once complete, in whole blocks.
  std::uint64_t allocated() const;
  // Bytes it takes for what has been settled so far: a run of zeros at the
  // end may still become a hole.
  std::uint64_t settled() const { return allocated_; }

 private:
  void settle_zeros();

  std::uint64_t min_run_;
  std::uint64_t position_ = 0;
  std::uint64_t zeros_ = 0;
  std::uint64_t allocated_ = 0;
};

}  // namespace morvel_core::platform
