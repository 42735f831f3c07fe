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
  // A line for standard error, beside the messages: warnings and hints that
  // scripts matching the messages must not see.
  virtual void warn(std::string_view line) = 0;
};

// Standard output of the process, and its standard error for warnings.
class StdoutConsole final : public Console {
 public:
  void write(std::string_view text) override;
  void flush() override;
  void warn(std::string_view line) override;
};

// Collects the output in memory.
class CapturingConsole final : public Console {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void flush() override {}
  void warn(std::string_view line) override { warnings_.append(line); }
  const std::string& text() const { return text_; }
  const std::string& warnings() const { return warnings_; }

 private:
  std::string text_;
  std::string warnings_;
};

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

}  // namespace morvel
