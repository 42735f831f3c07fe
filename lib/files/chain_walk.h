#pragma once
// The walk of a chain, which its application and its check share: every
// signature checked before the first step, then each step over the last
// one's result, and the diffs that an earlier run applied but could not
// delete recognised at the front.
#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/held_diff.h"
#include "files/spent_diffs.h"
#include "morvel_core/apply.h"
#include "morvel_core/error.h"
#include "morvel_core/file_stream.h"

namespace morvel_core::detail {

// Walks steps from the file at old_name: step(i, current, current_name)
// makes the i-th step's result over current and returns it, and
// advance(result, current, current_name) makes it the next step's old
// file. Where the first step does not fit its old file, that file may be
// the result of diffs at the front that an earlier run applied but could
// not delete (count_spent_diffs): settle(spent, current, current_name)
// then settles them, and the walk goes on after them. Returns the last
// result's name (old_name for no steps).
template <class Step, class Advance, class Settle>
std::string walk_chain(const std::string& old_name, std::vector<std::unique_ptr<ChainDiff::Impl>>& steps,
                       const std::string& new_pattern, const ApplyOptions& options, Step step, Advance advance,
                       Settle settle) {
  for (const std::unique_ptr<ChainDiff::Impl>& diff : steps) require_signed(*diff, options.accepted_keys);
  if (steps.empty()) return old_name;
  std::string current_name = old_name;
  FileSource current(old_name, FileRole::old_file);
  using Result = decltype(step(std::size_t{0}, current, current_name));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::optional<Result> result;
    try {
      result.emplace(step(i, current, current_name));
    } catch (const Error& error) {
      if (i != 0 || !(error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) throw;
      const std::size_t spent = count_spent_diffs(current, steps, new_pattern);
      if (spent == 0) throw;
      assert(spent <= steps.size());
      settle(spent, current, current_name);
      i = spent - 1;
      continue;
    }
    advance(std::move(*result), current, current_name);
  }
  return current_name;
}

}  // namespace morvel_core::detail
