// The names of a chain step's files: the result's, from the new name's
// pattern and the day, and the temporary file's beside it.
#include <cstdio>
#include <string>

#include "common/guarded.h"
#include "morvel_core/chain.h"

namespace morvel_core {

std::string output_name(const std::string& new_pattern, std::uint16_t day) {
  return detail::guarded([&]() -> std::string {
    const std::size_t star = new_pattern.find('*');
    if (star == std::string::npos) return new_pattern;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", unsigned{day});
    return new_pattern.substr(0, star) + digits + new_pattern.substr(star + 1);
  });
}

std::string temp_name_for(const std::string& new_pattern) {
  return detail::guarded([&]() -> std::string {
    constexpr char kTempFileName[] = "_ostrid.tmp";
    const std::size_t slash = new_pattern.rfind('/');
    return (slash == std::string::npos ? std::string() : new_pattern.substr(0, slash + 1)) + kTempFileName;
  });
}

}  // namespace morvel_core
