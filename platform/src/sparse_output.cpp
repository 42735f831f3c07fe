/*
 * Turns long runs of zeros in a stream into holes, and separately counts the space such a stream
 * takes. Zeros are only added up until data or a flush follows; settling the run then skips ahead
 * in the file or writes the zeros out, by its length against min_run_. The counter splits blocks
 * the same way but outputs nothing.
 */
#include "platform/sparse_output.h"

#include <algorithm>
#include <cstring>

namespace morvel_core::platform {

namespace {

constexpr unsigned char kZeros[BufferedOutput::kBufferSize] = {};

}  // namespace

bool SparseOutput::write(const void* source, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(source);
  if (min_run_ == 0) {
    position_ += n;
    return output_.write(bytes, n);
  }
  // Block by block as they lie in the file: data goes on in runs, zeros are
  // counted up.
  if (!split_zero_blocks(
          position_, bytes, n,
          [this](const unsigned char* data, std::size_t length) { return write_data(data, length); },
          [this](std::size_t length) { zeros_ += length; })) {
    return false;
  }
  position_ += n;
  return true;
}

bool SparseOutput::write_data(const unsigned char* data, std::size_t n) {
  if (n == 0) return true;
  return settle_zeros() && output_.write(data, n);
}

bool SparseOutput::zeros(std::uint64_t n) {
  // No holes wanted: write() moves position_ itself here, so only the counted path below adds n.
  if (min_run_ == 0) {
    while (n > 0) {
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof kZeros));
      if (!write(kZeros, part)) return false;
      n -= part;
    }
    return true;
  }
  zeros_ += n;
  position_ += n;
  return true;
}

bool SparseOutput::settle_zeros() {
  const std::uint64_t n = zeros_;
  zeros_ = 0;
  if (n == 0) return true;
  // Buffered bytes must go out before the skip, or they would land after the hole instead of
  // before it.
  if (n >= min_run_) return output_.flush() && file_.skip(n);
  for (std::uint64_t left = n; left > 0;) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof kZeros));
    if (!output_.write(kZeros, part)) return false;
    left -= part;
  }
  return true;
}

// Zeros that end the stream are still only a count until this call settles them.
bool SparseOutput::flush() { return settle_zeros() && output_.flush(); }

}  // namespace morvel_core::platform

namespace morvel_core::platform {

void SparseSize::write(const void* source, std::size_t n) {
  split_zero_blocks(
      position_, static_cast<const unsigned char*>(source), n,
      [this](const unsigned char*, std::size_t length) {
        settle_zeros();
        allocated_ += length;
        return true;
      },
      [this](std::size_t length) { zeros_ += length; });
  position_ += n;
}

void SparseSize::zeros(std::uint64_t n) {
  zeros_ += n;
  position_ += n;
}

void SparseSize::settle_zeros() {
  // A run of exactly min_run_ is already a hole and adds nothing.
  if (zeros_ < min_run_) allocated_ += zeros_;
  zeros_ = 0;
}

std::uint64_t SparseSize::allocated() const {
  // Zeros at the end become a hole as any others do.
  const std::uint64_t bytes = allocated_ + (zeros_ < min_run_ ? zeros_ : 0);
  // Rounded up to whole blocks: one byte past a block counts as two, and 0 stays 0.
  return (bytes + kSparseBlock - 1) / kSparseBlock * kSparseBlock;
}

}  // namespace morvel_core::platform
