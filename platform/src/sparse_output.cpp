#include "platform/sparse_output.h"

#include <algorithm>
#include <cstring>

namespace morvel::platform {

namespace {

constexpr unsigned char kZeros[BufferedOutput::kBufferSize] = {};

bool all_zero(const unsigned char* bytes, std::size_t n) {
  // Each byte equal to the one before, and the first zero.
  return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, n - 1) == 0);
}

}  // namespace

bool SparseOutput::write(const void* source, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(source);
  if (min_run_ == 0) {
    position_ += n;
    return output_.write(bytes, n);
  }
  // Block by block as they lie in the file: data goes on in runs, zeros are
  // counted up.
  std::size_t data_from = 0;
  std::size_t at = 0;
  while (at < n) {
    const std::size_t block =
        std::min<std::size_t>(n - at, kBlock - static_cast<std::size_t>((position_ + at) % kBlock));
    if (all_zero(bytes + at, block)) {
      if (!write_data(bytes + data_from, at - data_from)) return false;
      zeros_ += block;
      data_from = at + block;
    }
    at += block;
  }
  if (!write_data(bytes + data_from, n - data_from)) return false;
  position_ += n;
  return true;
}

bool SparseOutput::write_data(const unsigned char* data, std::size_t n) {
  if (n == 0) return true;
  return settle_zeros() && output_.write(data, n);
}

bool SparseOutput::zeros(std::uint64_t n) {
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
  if (n >= min_run_) return output_.flush() && file_.skip(n);
  for (std::uint64_t left = n; left > 0;) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof kZeros));
    if (!output_.write(kZeros, part)) return false;
    left -= part;
  }
  return true;
}

bool SparseOutput::flush() { return settle_zeros() && output_.flush(); }

}  // namespace morvel::platform
