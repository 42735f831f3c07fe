#pragma once
// The names both programs take: the first directory entry that matches a
// name whose last component may hold "*" and "?", and the longest name they
// accept (longer names are refused rather than cut, since a cut name names
// another file).
#include <cstddef>
#include <optional>
#include <string>

namespace morvel_core::cli {

// The longest name, in bytes, that the programs take; anything longer is
// refused rather than cut, since a cut name names another file.
inline constexpr std::size_t kMaxNameLength = 4095;

struct FirstMatch {
  std::string entry;  // the entry as the directory holds it
  std::string name;   // the name's directory, then the entry
};

// The first match in byte order; nothing when no entry matches or the
// directory cannot be read.
std::optional<FirstMatch> first_match(const std::string& pattern);

// Whether a name is longer than the programs take.
bool name_too_long(const std::string& name);

}  // namespace morvel_core::cli
