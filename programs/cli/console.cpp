#include "cli/console.h"

#include <cstdarg>
#include <cstdio>

namespace morvel {

void StdoutConsole::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StdoutConsole::flush() { std::fflush(nullptr); }

void StdoutConsole::warn(std::string_view line) {
  // After what standard output holds so far, where both go to one place.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace morvel
