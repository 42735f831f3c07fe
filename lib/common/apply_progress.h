#pragma once
// Tells the caller how far a rebuilt file has grown: once before anything is
// written, every few MiB, and once at the end. The same cadence for every
// form.
#include <cstdint>
#include <functional>

#include "common/progress_step.h"
#include "morvel_core/progress.h"

namespace morvel_core::detail {

class ApplyProgress {
 public:
  // total: the new file's size where the diff states it, else 0.
  ApplyProgress(const std::function<void(const Progress&)>& callback, std::uint64_t total)
      : callback_(callback), total_(total) {}

  void begin() {
    if (callback_) callback_(Progress{0, total_});
  }
  void update(std::uint64_t done) {
    if (!callback_ || done < next_) return;
    next_ = done + kProgressStep;
    callback_(Progress{done, total_});
  }
  void finish(std::uint64_t size) {
    if (callback_) callback_(Progress{size, size});
  }

 private:
  const std::function<void(const Progress&)>& callback_;
  std::uint64_t total_;
  std::uint64_t next_ = kProgressStep;
};

}  // namespace morvel_core::detail
