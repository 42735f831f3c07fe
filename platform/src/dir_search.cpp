/*
 * Lists the entries of one directory that match a pattern's last component: "logs/a*" opens
 * "logs/" and matches "a*", while a bare "a*" searches ".".
 */
#include "platform/dir_search.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "platform/name_pattern.h"

namespace morvel {

std::vector<std::string> search_directory(const std::string& pattern) {
  const std::string_view prefix = directory_prefix(pattern);
  const std::string_view component = std::string_view(pattern).substr(prefix.size());
  std::vector<std::string> matches;
  // A pattern that ends in "/" names no entry, so no directory is opened.
  if (component.empty()) return matches;
  const std::string directory = prefix.empty() ? std::string(".") : std::string(prefix);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return matches;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (wildcard_match(component, entry->d_name)) matches.emplace_back(entry->d_name);
  }
  // readdir promises no order.
  std::sort(matches.begin(), matches.end());
  return matches;
}

}  // namespace morvel
