#include "creator/name_resolution.h"

#include "creator/creator_messages.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/failure.h"
#include "platform/name_pattern.h"

namespace mo {

void resolve_first_match(std::string& name) {
  const std::vector<std::string> matches = search_directory(name);
  if (matches.empty()) fail(1, format_text(kBadParameter, name.c_str()));
  const std::string& entry = matches.front();
  const std::string composed = std::string(directory_prefix(name)) + entry;
  // Only the directory's own entries are refused; relative names such as
  // ./old.dat or ../v1/old.dat and dotfiles are ordinary names.
  if (entry == "." || entry == ".." || composed.size() > kMaxNameLength) {
    fail(1, format_text(kBadParameter, composed.c_str()));
  }
  name = composed;
}

}  // namespace mo
