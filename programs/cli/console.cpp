/*
 * Sends a run's text to the process's stdio streams, flushing standard output before anything goes
 * to standard error, and formats printf-style text into strings.
 */
#include "cli/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/standard_descriptors.h"

namespace morvel_core::cli {

void StdoutConsole::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StdoutConsole::write_error(std::string_view text) {
  // Where both go to one place, as in a cron mail, the reason follows the
  // message it explains.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void StdoutConsole::flush() { std::fflush(nullptr); }

bool StdoutConsole::shows_status() const {
  // The terminal is asked about on the first call only; the static keeps the answer for the rest
  // of the process.
  static const bool terminal = platform::standard_error_is_terminal();
  return terminal;
}

void StdoutConsole::write_status(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass gets a copy and args stays fresh
  // for the writing pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The one byte more is for the terminating null, which lands on the string's own terminator.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace morvel_core::cli
