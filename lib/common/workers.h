#pragma once
// The one place the library makes threads. A call may use threads of its
// own only as far as its workers setting allows (CreateOptions::workers,
// the C applier's MORVEL_APPLY_WORKERS; 0: none, the calling thread does
// everything), and only through these two classes, so that "no thread at
// all" can be promised and checked (tests/check_threads).
// libzstd makes its own compression workers where a setting gives it some.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace morvel_core::detail {

// Threads a setting allows: the default (nothing) is the library's choice.
inline bool allows_threads(const std::optional<unsigned>& workers, unsigned needed = 1) {
  return !workers || *workers >= needed;
}

// One thread that runs one job; waited for before it goes. Starting it
// throws std::system_error where the system has no thread to give
// (Error(io_error) by the time it leaves a library call).
class Worker {
 public:
  Worker() = default;
  explicit Worker(std::function<void()> job) : thread_(std::move(job)) {}
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept {
    join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~Worker() { join(); }

  bool running() const { return thread_.joinable(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A value computed on a Worker beside the caller; get() gives it or rethrows
// what computing it threw. A caller without workers computes it itself.
template <typename T>
class Beside {
 public:
  Beside() = default;
  explicit Beside(std::function<T()> compute) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(compute));
    result_ = task->get_future();
    worker_ = Worker([task] { (*task)(); });
  }

  bool valid() const { return result_.valid(); }
  // Done with, whatever came of it.
  void wait() { worker_.join(); }
  T get() {
    worker_.join();
    return result_.get();
  }

 private:
  std::future<T> result_;
  Worker worker_;  // joined before the result goes
};

}  // namespace morvel_core::detail
