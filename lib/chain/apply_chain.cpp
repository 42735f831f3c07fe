// A whole chain: each diff in order over the last step's result, after a
// check of every signature where signed diffs are asked for.
#include <cassert>
#include <cstddef>
#include <optional>

#include "chain/signed_chain.h"
#include "chain/spent_diffs.h"
#include "chain/step_recovery.h"
#include "guarded.h"
#include "morvel/chain.h"

namespace morvel {

namespace {

std::string apply_chain_unguarded(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                                  const std::string& new_pattern, ChainObserver* observer,
                                  const ApplyOptions& options) {
  for (const ChainEntry& entry : ordered) {
    if (!options.accepted_keys.empty()) detail::require_signed_diff(entry.name, options.accepted_keys);
  }
  std::string current = old_name;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const ChainEntry& entry = ordered[i];
    std::optional<RebuiltFile> rebuilt;
    try {
      rebuilt.emplace(rebuild_step(current, entry.name, new_pattern, observer, options));
    } catch (const Error& error) {
      // An old file that the first diff does not fit may be the result of
      // diffs that an earlier run applied and could not delete.
      if (i != 0 || !(error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) throw;
      const std::size_t spent = detail::count_spent_diffs(current, ordered, new_pattern);
      if (spent == 0) throw;
      assert(spent <= ordered.size());
      const auto spent_end = ordered.begin() + static_cast<std::ptrdiff_t>(spent);
      detail::settle_spent_diffs(current, std::vector<ChainEntry>(ordered.begin(), spent_end), observer);
      i = spent - 1;
      continue;
    }
    std::string output = output_name(new_pattern, rebuilt->result().day);
    finish_step(std::move(*rebuilt), current, output, entry.name);
    current = std::move(output);
  }
  return current;
}

}  // namespace

std::string apply_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                        const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] { return apply_chain_unguarded(old_name, ordered, new_pattern, observer, options); });
}

}  // namespace morvel
