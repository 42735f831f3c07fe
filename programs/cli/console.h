#pragma once
// Console output. Programs print through a Console so that tests can capture
// every byte a run prints: the report and messages on standard output, the
// reason of a failure on standard error.
#include <string>
#include <string_view>

namespace morvel_core::cli {

class Console {
 public:
  virtual ~Console() = default;
  // Standard output: the report and the messages.
  virtual void write(std::string_view text) = 0;
  // Standard error: after what was written to standard output so far.
  virtual void write_error(std::string_view text) = 0;
  virtual void flush() = 0;
  // A status line for someone watching: only where standard error is a
  // terminal, and written there at once.
  virtual bool shows_status() const { return false; }
  virtual void write_status(std::string_view) {}
};

// Standard output and standard error of the process.
class StdoutConsole final : public Console {
 public:
  void write(std::string_view text) override;
  void write_error(std::string_view text) override;
  void flush() override;
  bool shows_status() const override;
  void write_status(std::string_view text) override;
};

// Another console with everything on its standard error, for a run whose
// standard output carries data.
class ErrorsOnlyConsole final : public Console {
 public:
  explicit ErrorsOnlyConsole(Console& console) : console_(console) {}
  void write(std::string_view text) override { console_.write_error(text); }
  void write_error(std::string_view text) override { console_.write_error(text); }
  void flush() override { console_.flush(); }
  bool shows_status() const override { return console_.shows_status(); }
  void write_status(std::string_view text) override { console_.write_status(text); }

 private:
  Console& console_;
};

// Holds back what a run prints on standard output (-q): a run that ends
// well prints nothing there, one that fails releases everything held, so
// that it shows all it would have shown without -q. Standard error passes
// through; no progress line is shown.
class QuietConsole final : public Console {
 public:
  explicit QuietConsole(Console& console) : console_(console) {}
  void write(std::string_view text) override {
    if (released_) {
      console_.write(text);
    } else {
      held_.append(text);
    }
  }
  void write_error(std::string_view text) override { console_.write_error(text); }
  void flush() override {
    if (released_) console_.flush();
  }
  // From now on everything goes out, what was held first.
  void release() {
    if (!released_) console_.write(held_);
    held_.clear();
    released_ = true;
  }

 private:
  Console& console_;
  std::string held_;
  bool released_ = false;
};

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

}  // namespace morvel_core::cli
