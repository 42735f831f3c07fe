#pragma once
// A result that is only checked: kept nowhere, and judged for room as a
// chain step's temporary file on the same file system would be, so that a
// check refuses for room what the application would refuse.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "io/allocation_count.h"
#include "morvel_core/stream.h"
#include "platform/file.h"

namespace morvel_core::detail {

class RoomGauge final : public ByteSink {
 public:
  // where: an open file of the file system the result would be made on.
  RoomGauge(platform::File where, std::string name) : where_(std::move(where)), name_(std::move(name)) {}

  void write(const std::uint8_t* data, std::size_t n) override {
    if (count_) count_->write(data, n);
  }
  // From now on, what is written counts against room, its runs of zeros
  // as holes (as the step's file leaves them): Error(no_space) beyond it.
  void keep_within(std::uint64_t room) { count_.emplace(room); }
  const platform::File& where() const { return where_; }
  const std::string& name() const { return name_; }

 private:
  platform::File where_;
  std::string name_;
  std::optional<AllocationCount> count_;
};

}  // namespace morvel_core::detail
