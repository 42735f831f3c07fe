#pragma once
// A progress line for a long run, on standard error where it is a terminal:
// percent, throughput and time left. It appears once the work has taken
// about two seconds, changes a few times a second, and is erased (by
// backspaces, so that text before it on the same line stays) before anything
// else is printed and at the end. Nothing is written anywhere else.
#include <cstdint>
#include <functional>
#include <string>

#include "cli/console.h"

namespace morvel_core::cli {

class ProgressLine {
 public:
  // clock: hundredths of a second, counting from any point.
  ProgressLine(Console& console, std::function<std::uint32_t()> clock);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The work so far: done of total bytes (total 0 where it is not known).
  void update(std::uint64_t done, std::uint64_t total);
  // Erases the line where it shows; the next update may show it again.
  void clear();
  // Erases it, and counts time from now on: for the next piece of work.
  void restart();

  static constexpr std::uint32_t kDelay = 200;    // hundredths before it appears
  static constexpr std::uint32_t kInterval = 25;  // hundredths between changes

 private:
  Console& console_;
  std::function<std::uint32_t()> clock_;
  bool terminal_;
  std::uint32_t start_;
  std::uint32_t last_shown_ = 0;
  std::size_t width_ = 0;  // characters on show
};

// The line's text: "  42 %   310 MB/s   noch 0:12", or without a total
// "  1234 MB   310 MB/s". elapsed in hundredths of a second.
std::string progress_text(std::uint64_t done, std::uint64_t total, std::uint32_t elapsed);

}  // namespace morvel_core::cli
