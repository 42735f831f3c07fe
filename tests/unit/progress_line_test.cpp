// The progress line of long runs: on a terminal only, from about two
// seconds on, a few changes a second, erased without touching what stands
// before it on the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/console.h"
#include "cli/progress_line.h"

namespace morvel_core {

using namespace morvel_core::cli;
namespace {

class StatusConsole final : public Console {
 public:
  explicit StatusConsole(bool terminal) : terminal_(terminal) {}
  void write(std::string_view text) override { output.append(text); }
  void write_error(std::string_view text) override { errors.append(text); }
  void flush() override {}
  bool shows_status() const override { return terminal_; }
  void write_status(std::string_view text) override { status.append(text); }

  std::string output, errors, status;

 private:
  bool terminal_;
};

std::string back(std::size_t n) { return std::string(n, '\b'); }

TEST(ProgressLine, ShowsOnATerminalAfterTwoSecondsAndErasesItself) {
  StatusConsole console(true);
  std::uint32_t now = 1000;
  ProgressLine line(console, [&] { return now; });
  constexpr std::uint64_t kTotal = 1'000'000'000;

  now += 150;
  line.update(kTotal / 10, kTotal);
  EXPECT_EQ(console.status, "");  // a short run shows nothing

  now += 50;  // 2 s: 900 MB of 1 GB at 450 MB/s
  line.update(kTotal / 10 * 9, kTotal);
  const std::string first = "   90 %   450 MB/s   noch 0:00";
  EXPECT_EQ(console.status, first);

  now += 10;  // too soon for a change
  line.update(kTotal / 10 * 9 + 1, kTotal);
  EXPECT_EQ(console.status, first);

  now = 3000;  // 20 s: slower now, and a shorter text, whose rest is blanked
  line.update(kTotal / 20 * 19, kTotal);
  const std::string second = "   95 %   47 MB/s   noch 0:01";
  EXPECT_EQ(console.status, first + back(first.size()) + second + " \b");

  console.status.clear();
  line.clear();
  EXPECT_EQ(console.status, back(second.size()) + std::string(second.size(), ' ') + back(second.size()));
  console.status.clear();
  line.clear();  // nothing on show: nothing to erase
  EXPECT_EQ(console.status, "");
  EXPECT_EQ(console.output + console.errors, "");
}

TEST(ProgressLine, NothingWhereStandardErrorIsNoTerminal) {
  StatusConsole console(false);
  std::uint32_t now = 0;
  ProgressLine line(console, [&] { return now; });
  for (int i = 0; i < 100; ++i) {
    now += 100;
    line.update(static_cast<std::uint64_t>(i) << 20, 100u << 20);
  }
  line.clear();
  EXPECT_EQ(console.status + console.output + console.errors, "");
}

TEST(ProgressLine, RestartCountsTimeAnew) {
  StatusConsole console(true);
  std::uint32_t now = 0;
  ProgressLine line(console, [&] { return now; });
  now = 300;
  line.update(1, 2);
  EXPECT_NE(console.status, "");
  line.restart();
  console.status.clear();
  now += 100;
  line.update(1, 2);
  EXPECT_EQ(console.status, "");
}

TEST(ProgressLine, TextGivesPercentRateAndTimeLeft) {
  const struct {
    std::uint64_t done, total;
    std::uint32_t elapsed;
    const char* text;
  } cases[] = {
      {0, 100, 300, "    0 %"},
      {250'000'000, 1'000'000'000, 500, "   25 %   50 MB/s   noch 0:15"},
      // Totals beyond 4 GiB, and hours left.
      {std::uint64_t{1} << 33, std::uint64_t{1} << 40, 1000, "    0 %   858 MB/s   noch 21:10"},
      // No total known: the bytes so far.
      {3'500'000'000, 0, 1000, "  3500 MB   350 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.total, c.elapsed), c.text) << c.text;
}

}  // namespace
}  // namespace morvel_core
