#pragma once
// Counts a diff's bytes on their way to the caller's sink, which it stands
// for in everything else.
#include <cstddef>
#include <cstdint>

#include "morvel_core/stream.h"

namespace morvel_core::detail {

class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& sink) : sink_(sink) {}
  void write(const std::uint8_t* data, std::size_t n) override {
    sink_.write(data, n);
    count_ += n;
  }
  void flush() override { sink_.flush(); }
  bool rewritable() const override { return sink_.rewritable(); }
  void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override {
    sink_.rewrite(offset, data, n);
  }
  std::uint64_t count() const { return count_; }

 private:
  ByteSink& sink_;
  std::uint64_t count_ = 0;
};

}  // namespace morvel_core::detail
