// The wildcard matcher and the directory prefix of names against a
// memoised recursive matcher written here.
//
// Input: a pattern, a NUL byte, then a name (each cut to 64 bytes).
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/directory_prefix.h"
#include "platform/wildcard_match.h"

namespace {

// Wildcards: "*" any run of characters, "?" one character, as a whole.

class ReferenceMatch {
 public:
  ReferenceMatch(std::string_view pattern, std::string_view name)
      : pattern_(pattern), name_(name), seen_((pattern.size() + 1) * (name.size() + 1), 0) {}

  bool matches(std::size_t p, std::size_t n) {
    if (p == pattern_.size()) return n == name_.size();
    // A state already seen to fail fails again.
    std::uint8_t& seen = seen_[p * (name_.size() + 1) + n];
    if (seen) return false;
    seen = 1;
    if (pattern_[p] == '*') return matches(p + 1, n) || (n < name_.size() && matches(p, n + 1));
    return n < name_.size() && (pattern_[p] == '?' || pattern_[p] == name_[n]) && matches(p + 1, n + 1);
  }

 private:
  std::string_view pattern_, name_;
  std::vector<std::uint8_t> seen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = morvel_core::fuzz::FuzzInput(data, size).rest_text();
  const std::size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, std::min<std::size_t>(split, 64));
  const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1, 64);

  FUZZ_CHECK(morvel_core::platform::wildcard_match(pattern, name) == ReferenceMatch(pattern, name).matches(0, 0));
  // A name always matches itself when it holds no wildcard, and "*" matches all.
  if (name.find_first_of("*?") == std::string_view::npos) FUZZ_CHECK(morvel_core::platform::wildcard_match(name, name));
  FUZZ_CHECK(morvel_core::platform::wildcard_match("*", name));

  const std::string_view prefix = morvel_core::platform::directory_prefix(name);
  FUZZ_CHECK(name.substr(0, prefix.size()) == prefix);
  FUZZ_CHECK(prefix.empty() || prefix.back() == '/');
  FUZZ_CHECK(name.substr(prefix.size()).find('/') == std::string_view::npos);
  return 0;
}
