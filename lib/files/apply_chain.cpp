// A whole chain: each diff in order over the last step's result, after a
// check of every signature where signed diffs are asked for. Every diff is
// held from before the first step, and every step's old file is the last
// result as it was made.
#include "common/guarded.h"
#include "files/chain_step.h"
#include "files/chain_walk.h"
#include "files/held_diff.h"
#include "files/step_recovery.h"
#include "morvel_core/chain.h"

namespace morvel_core {

namespace {

std::string apply_held(const std::string& old_name, std::vector<std::unique_ptr<ChainDiff::Impl>>& steps,
                       const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  return detail::walk_chain(
      old_name, steps, new_pattern, options,
      [&](std::size_t i, FileSource& current, const std::string& current_name) {
        return detail::rebuild_held_step(current, current_name, steps[i], new_pattern, observer, options);
      },
      [&](RebuiltFile&& rebuilt, FileSource& current, std::string& current_name) {
        std::string output = output_name(new_pattern, rebuilt.result().day);
        current = detail::finish_held_step(std::move(rebuilt), current_name, output);
        current_name = std::move(output);
      },
      [&](std::size_t spent, FileSource& current, const std::string& current_name) {
        detail::settle_spent_diffs(current, current_name, steps, spent, observer, true);
      });
}

}  // namespace

std::string apply_chain(const std::string& old_name, std::vector<ChainDiff> steps, const std::string& new_pattern,
                        ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    std::vector<std::unique_ptr<ChainDiff::Impl>> held = detail::release_all(std::move(steps));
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

}  // namespace morvel_core
