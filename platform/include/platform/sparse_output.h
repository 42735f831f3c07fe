#pragma once
// Sequential writing to a File through a buffer (see BufferedOutput) that can
// leave holes: once asked to, it skips every run of zeros of at least a given
// length instead of writing it, so that a file that is mostly zeros, as a
// disk image is, takes the room of its data alone where the file system has
// holes. The file reads the same either way.
#include <cstddef>
#include <cstdint>

#include "platform/buffered_output.h"
#include "platform/file.h"

namespace morvel::platform {

class SparseOutput {
 public:
  // Holes are made in whole blocks of this size, counted from the file's
  // start, where file systems make them.
  static constexpr std::size_t kBlock = 4096;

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

}  // namespace morvel::platform
