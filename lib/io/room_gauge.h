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
  // Judged as a file on where's file system that leaves holes; from
  // keep_free() on, what is written counts against the room above the
  // reserve, its runs of zeros as holes (as the step's file leaves them):
  // Error(no_space) beyond it.
  const platform::File* room_file() const override { return &where_; }
  std::string name() const override { return name_; }
  bool leaves_holes() const override { return true; }
  void keep_free(std::uint64_t reserve) override {
    if (const std::optional<std::uint64_t> free = where_.free_space())
      count_.emplace(*free > reserve ? *free - reserve : 0);
  }

 private:
  platform::File where_;
  std::string name_;
  std::optional<AllocationCount> count_;
};

}  // namespace morvel_core::detail
