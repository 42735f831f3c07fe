#include "platform/wildcard_match.h"

namespace morvel_core::platform {

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Greedy match that remembers the last "*" and lets it absorb one more
  // character on each mismatch: O(len(pattern) * len(name)) at worst.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    // A "*" is always a wildcard, even facing a "*" in the name.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace morvel_core::platform
