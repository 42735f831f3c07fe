/*
 * Draws a progress line over its own last text and words that text. update holds back until enough
 * time has passed, then leaves in width_ how many characters stand on the terminal; clear, and
 * through it restart and the destructor, erases just that many.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvel_core::cli {

ProgressLine::ProgressLine(Console& console, std::function<std::uint32_t()> clock)
    : console_(console), clock_(std::move(clock)), terminal_(console.shows_status()), start_(clock_()) {}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
  if (!terminal_) return;
  const std::uint32_t now = clock_();
  // Unsigned subtraction gives the right span even when the clock has wrapped past 2^32 in
  // between.
  const std::uint32_t elapsed = now - start_;
  // With nothing on show only the delay counts, so after a clear the line may return at once.
  if (elapsed < kDelay || (width_ > 0 && now - last_shown_ < kInterval)) return;
  last_shown_ = now;
  const std::string text = progress_text(done, total, elapsed);
  // Over the line on show; what is longer than the new text is blanked.
  std::string shown(width_, '\b');
  shown += text;
  // Going from 12 characters to 9, three spaces wipe the rest and three backspaces return to the
  // end of the text.
  if (text.size() < width_) {
    shown.append(width_ - text.size(), ' ');
    shown.append(width_ - text.size(), '\b');
  }
  // The cursor stands after the text: the next goes back over that alone.
  width_ = text.size();
  console_.write_status(shown);
}

void ProgressLine::clear() {
  if (width_ == 0) return;
  std::string blank(width_, '\b');
  blank.append(width_, ' ');
  blank.append(width_, '\b');
  width_ = 0;
  console_.write_status(blank);
}

void ProgressLine::restart() {
  clear();
  start_ = clock_();
}

std::string progress_text(std::uint64_t done, std::uint64_t total, std::uint32_t elapsed) {
  constexpr double kMega = 1e6;
  // At least one hundredth, so that the rate is never divided by zero.
  const double seconds = std::max<std::uint32_t>(elapsed, 1) / 100.0;
  const double rate = static_cast<double>(done) / seconds;
  const auto megabytes_per_second = static_cast<unsigned long long>(rate / kMega);
  // With done beyond total, total - done further down would wrap.
  if (total == 0 || done > total) {
    return format_text("  %llu MB   %llu MB/s", static_cast<unsigned long long>(done / 1000000), megabytes_per_second);
  }
  const auto percent = static_cast<unsigned>(done * 100 / total);
  // Nothing done means a rate of 0, which the time left would be divided by.
  if (done == 0) return format_text("  %3u %%", percent);
  // 420 MB of 1000 MB after 2 seconds is 210 MB/s; the other 580 MB take 2.76 seconds, shown as
  // 0:03.
  const auto left = static_cast<unsigned long long>(std::llround(static_cast<double>(total - done) / rate));
  return format_text("  %3u %%   %llu MB/s   noch %llu:%02llu", percent, megabytes_per_second, left / 60, left % 60);
}

}  // namespace morvel_core::cli
