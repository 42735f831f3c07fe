#include "platform/dir_search.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "platform/directory_prefix.h"
#include "platform/wildcard_match.h"

namespace morvel_core::platform {

std::vector<std::string> search_directory(const std::string& pattern) {
  const std::string_view prefix = directory_prefix(pattern);
  const std::string_view component = std::string_view(pattern).substr(prefix.size());
  std::vector<std::string> matches;
  if (component.empty()) return matches;
  const std::string directory = prefix.empty() ? std::string(".") : std::string(prefix);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return matches;
  const bool wildcards = component.find_first_of("*?") != std::string_view::npos;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // As the shell has it: the directory's own entries only by their names,
    // and a hidden name (a temporary file, say) only by a pattern that
    // begins with its dot.
    if (wildcards && (name == "." || name == "..")) continue;
    if (name[0] == '.' && component[0] != '.') continue;
    if (wildcard_match(component, name)) matches.emplace_back(name);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace morvel_core::platform
