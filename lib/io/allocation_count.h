#pragma once
// A sink that writes nothing and counts what a chain step's result file
// would take of its file system: its runs of zeros left as holes, as the
// step's file sink leaves them.
#include <cstdint>

#include "io/file_impl.h"
#include "morvel_core/error.h"
#include "morvel_core/stream.h"
#include "platform/sparse_output.h"

namespace morvel_core::detail {

class AllocationCount final : public ByteSink {
 public:
  // Throws Error(no_space) as soon as the result takes more than room: a
  // diff that would fill the disk is refused without decoding it to its end.
  explicit AllocationCount(std::uint64_t room) : room_(room) {}

  void write(const std::uint8_t* data, std::size_t n) override {
    size_.write(data, n);
    if (size_.settled() > room_) throw Error(Errc::no_space, FileRole::result);
  }
  std::uint64_t allocated() const { return size_.allocated(); }

 private:
  std::uint64_t room_;
  platform::SparseSize size_{FileSink::kHoleRun};
};

}  // namespace morvel_core::detail
