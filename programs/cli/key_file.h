#pragma once
// Key files as the programs read them: short text files of one line.
#include <optional>
#include <string>

namespace morvel_core::cli {

// The text of a key file; nothing when it cannot be read (errno in
// error), or is longer than any key file (error 0). permissions, where
// given, receives the file's permission bits as they were when it was read.
std::optional<std::string> read_key_file(const std::string& path, int& error, unsigned* permissions = nullptr);

}  // namespace morvel_core::cli
