#pragma once
// A stream that hashes what passes through it, so that a pass made anyway
// yields a file's hash as well.
#include "morvel_core/check.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class HashingSource final : public ByteSource {
 public:
  explicit HashingSource(ByteSource& source) : source_(source) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    const std::size_t got = source_.read(destination, n);
    hasher_.update(destination, got);
    return got;
  }
  Hasher& hasher() { return hasher_; }

 private:
  ByteSource& source_;
  Hasher hasher_;
};

}  // namespace morvel_core::detail
