#include "files/spent_diffs.h"

#include <optional>

#include "morvel_core/check.h"

namespace morvel_core::detail {

std::size_t count_spent_diffs(FileSource& current, const std::vector<std::unique_ptr<ChainDiff::Impl>>& ordered,
                              const std::string& new_pattern) {
  try {
    std::size_t linked = 0;
    for (; linked < ordered.size(); ++linked) {
      const ChainDiff::Impl& diff = *ordered[linked];
      if (!diff.check || !diff.header.has(HeaderField::day)) break;
      if (linked > 0 && diff.check->old_hash != ordered[linked - 1]->check->new_hash) break;
    }
    // The latest diff whose result the file is; its hash is taken once, and
    // only for a diff whose result bears the file's name and size.
    std::optional<Hash128> hash;
    for (std::size_t k = linked; k > 0; --k) {
      const ChainDiff::Impl& diff = *ordered[k - 1];
      if (diff.check->new_size != current.size() ||
          !current.same_file_as(output_name(new_pattern, diff.header.header.day))) {
        continue;
      }
      if (!hash) hash = hash_of(current);
      if (*hash == diff.check->new_hash) return k;
    }
  } catch (const Error&) {
  }
  return 0;
}

}  // namespace morvel_core::detail
