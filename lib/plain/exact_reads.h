#pragma once
// The creator's view of its inputs: every read must deliver all it asks
// for. An input that ends early has changed while it was read, and a diff
// made from it would rebuild something else, so that ends the creation.
#include <cstdint>

#include "morvel_core/error.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

// An input read from its start to its end.
class ExactSequence final : public ByteSource {
 public:
  ExactSequence(RandomAccessSource& source, FileRole role) : source_(source), role_(role) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    if (source_.read_at(destination, n, position_) != n) throw Error(Errc::io_error, role_);
    position_ += n;
    return n;
  }

 private:
  RandomAccessSource& source_;
  FileRole role_;
  std::uint64_t position_ = 0;
};

// An input read at offsets.
class ExactBlocks final : public RandomAccessSource {
 public:
  ExactBlocks(RandomAccessSource& source, FileRole role) : source_(source), role_(role) {}
  std::uint64_t size() const override { return source_.size(); }
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override {
    if (source_.read_at(destination, n, offset) != n) throw Error(Errc::io_error, role_);
    return n;
  }

 private:
  RandomAccessSource& source_;
  FileRole role_;
};

}  // namespace morvel_core::detail
