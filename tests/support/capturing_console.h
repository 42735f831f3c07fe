#pragma once
// A console that collects what a run prints, for tests that drive the
// programs' runs in-process.
#include <string>
#include <string_view>

#include "cli/console.h"

namespace morvel_core::test {

class CapturingConsole final : public cli::Console {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void write_error(std::string_view text) override { errors_.append(text); }
  void flush() override {}
  const std::string& text() const { return text_; }
  const std::string& errors() const { return errors_; }

 private:
  std::string text_;
  std::string errors_;
};

}  // namespace morvel_core::test
