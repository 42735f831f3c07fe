// A whole chain: each diff in order over the last step's result, after a
// check of every signature where signed diffs are asked for. Every diff is
// held from before the first step, and every step's old file is the last
// result as it was made.
#include <cassert>
#include <cstddef>
#include <optional>

#include "chain/chain_step.h"
#include "chain/held_diff.h"
#include "chain/spent_diffs.h"
#include "chain/step_recovery.h"
#include "guarded.h"
#include "morvel/chain.h"

namespace morvel {

namespace {

std::string apply_held(const std::string& old_name, std::vector<std::unique_ptr<ChainDiff::Impl>>& steps,
                       const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  for (const std::unique_ptr<ChainDiff::Impl>& diff : steps) detail::require_signed(*diff, options.accepted_keys);
  if (steps.empty()) return old_name;
  std::string current_name = old_name;
  FileSource current(old_name, FileRole::old_file);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::optional<RebuiltFile> rebuilt;
    try {
      rebuilt.emplace(detail::rebuild_held_step(current, current_name, steps[i], new_pattern, observer, options));
    } catch (const Error& error) {
      // An old file that the first diff does not fit may be the result of
      // diffs that an earlier run applied and could not delete.
      if (i != 0 || !(error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) throw;
      const std::size_t spent = detail::count_spent_diffs(current, steps, new_pattern);
      if (spent == 0) throw;
      assert(spent <= steps.size());
      detail::settle_spent_diffs(current, current_name, steps, spent, observer);
      i = spent - 1;
      continue;
    }
    std::string output = output_name(new_pattern, rebuilt->result().day);
    current = detail::finish_held_step(std::move(*rebuilt), current_name, output);
    current_name = std::move(output);
  }
  return current_name;
}

}  // namespace

std::string apply_chain(const std::string& old_name, std::vector<ChainDiff> steps, const std::string& new_pattern,
                        ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    std::vector<std::unique_ptr<ChainDiff::Impl>> held;
    held.reserve(steps.size());
    for (ChainDiff& diff : steps) held.push_back(detail::ChainDiffAccess::release(std::move(diff)));
    return apply_held(old_name, held, new_pattern, observer, options);
  });
}

std::string apply_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                        const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    std::vector<std::unique_ptr<ChainDiff::Impl>> held;
    held.reserve(ordered.size());
    for (const ChainEntry& entry : ordered) held.push_back(detail::hold_named_diff(entry.name));
    return apply_held(old_name, held, new_pattern, observer, options);
  });
}

}  // namespace morvel
