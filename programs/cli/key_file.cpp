#include "cli/key_file.h"

#include <cerrno>

#include "platform/file.h"

namespace morvel_core::cli {

std::optional<std::string> read_key_file(const std::string& path, int& error, unsigned* permissions) {
  // Key files are one line of about a hundred bytes; a larger file is
  // something else, and is never read whole.
  constexpr std::size_t kLargest = 1024;
  platform::File file = platform::File::open_read(path);
  if (!file.is_open()) {
    error = file.error_number();
    return std::nullopt;
  }
  if (permissions) *permissions = file.permissions().value_or(0);
  std::string text(kLargest + 1, '\0');
  const std::size_t got = file.read(text.data(), text.size());
  if (file.error()) {
    error = file.error_number();
    return std::nullopt;
  }
  error = 0;
  if (got > kLargest) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace morvel_core::cli
