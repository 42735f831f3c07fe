#include "diff_discovery.h"

#include <optional>

#include "applier_messages.h"
#include "cli/console.h"
#include "cli/failure_reason.h"
#include "cli/first_match.h"
#include "cli/run_failure.h"
#include "platform/dir_search.h"
#include "platform/directory_prefix.h"

namespace morvel_core::cli {

namespace text = ostrid_text;
namespace code = ostrid_exit;

void check_name_length(const std::string& name) {
  if (name_too_long(name)) {
    fail(code::kUserError, format_text(text::kBadParameter, name.c_str()), name + ": File name too long");
  }
}

std::string resolve_old_name(const std::string& old_name) {
  // The first entry is taken whatever it is, a directory included.
  const std::optional<FirstMatch> match = first_match(old_name);
  if (!match) return old_name;
  check_name_length(match->name);
  return match->name;
}

std::vector<ChainDiff> collect_diffs(const std::string& diff_pattern, const std::string& temp_name) {
  const std::vector<std::string> matches = platform::search_directory(diff_pattern);
  // Every diff is gone only once its step is done: a temporary file left
  // beside no diff is what a run stopped at its very end did not delete.
  if (matches.empty() && !temp_name.empty() && remove_left_behind(temp_name)) return {};
  if (matches.empty()) {
    fail(code::kUserError, format_text(text::kBadParameter, diff_pattern.c_str()),
         diff_pattern + ": no such file, or no match");
  }
  const std::string prefix(platform::directory_prefix(diff_pattern));
  std::vector<ChainDiff> entries;
  std::string last_examined;
  for (const std::string& match : matches) {
    last_examined = prefix + match;
    check_name_length(last_examined);
    // A directory is no diff; a diff that cannot be read would leave the
    // chain a step short, and the next diff applied to the wrong file.
    std::optional<ChainDiff> diff;
    try {
      diff = open_chain_diff(last_examined);
    } catch (const Error& error) {
      fail(code::kUserError, format_text(text::kCannotOpen, last_examined.c_str()), reason_for(last_examined, error));
    }
    if (diff) entries.push_back(std::move(*diff));
  }
  if (entries.empty() && !temp_name.empty() && remove_left_behind(temp_name)) return {};
  if (entries.empty()) {
    fail(code::kUserError, format_text(text::kNoDiffFound, last_examined.c_str()),
         diff_pattern + ": no match can be read as a diff");
  }
  return entries;
}

}  // namespace morvel_core::cli
