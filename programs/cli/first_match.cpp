/*
 * Resolves a pattern to the front entry of a directory search, and checks the length of names.
 */
#include "cli/first_match.h"

#include "platform/dir_search.h"
#include "platform/directory_prefix.h"

namespace morvel_core::cli {

std::optional<FirstMatch> first_match(const std::string& pattern) {
  const std::vector<std::string> matches = platform::search_directory(pattern);
  if (matches.empty()) return std::nullopt;
  // The directory part of the pattern goes back before the entry, so that name can be opened from
  // where the pattern was given.
  return FirstMatch{matches.front(), std::string(platform::directory_prefix(pattern)) + matches.front()};
}

bool name_too_long(const std::string& name) { return name.size() > kMaxNameLength; }

}  // namespace morvel_core::cli
