#pragma once
// Reports a creation stage's progress to the caller's callback: once as it
// begins, then every few MiB, and once as it ends.
#include <cstdint>
#include <functional>

#include "common/progress_step.h"
#include "morvel_core/create.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class StageProgress {
 public:
  static constexpr std::uint64_t kStep = detail::kProgressStep;

  StageProgress(const std::function<void(CreateStage, const Progress&)>& callback, CreateStage stage,
                std::uint64_t total)
      : callback_(callback), stage_(stage), total_(total) {}

  void begin() {
    if (callback_) callback_(stage_, Progress{0, total_});
  }

  void finish() {
    if (callback_) callback_(stage_, Progress{total_, total_});
  }

  void update(std::uint64_t done) {
    if (!callback_ || done < next_) return;
    next_ = done + kStep;
    callback_(stage_, Progress{done, total_});
  }

 private:
  const std::function<void(CreateStage, const Progress&)>& callback_;
  CreateStage stage_;
  std::uint64_t total_;
  std::uint64_t next_ = kStep;
};

// A stream that reports how far it has been read.
class ProgressSource final : public ByteSource {
 public:
  ProgressSource(ByteSource& source, StageProgress& progress) : source_(source), progress_(progress) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    const std::size_t got = source_.read(destination, n);
    done_ += got;
    progress_.update(done_);
    return got;
  }

 private:
  ByteSource& source_;
  StageProgress& progress_;
  std::uint64_t done_ = 0;
};

}  // namespace morvel_core::detail
