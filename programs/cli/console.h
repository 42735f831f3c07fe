#pragma once
// Console output. Programs print through a Console so that tests can capture
// every byte a run prints.
#include <string>
#include <string_view>

namespace morvel {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
};

// Standard output of the process.
class StdoutConsole final : public Console {
 public:
  void write(std::string_view text) override;
  void flush() override;
};

// Collects the output in memory.
class CapturingConsole final : public Console {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

}  // namespace morvel
