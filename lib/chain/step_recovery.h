#pragma once
// Recovery after a run that was stopped partway: what it left at the
// temporary name, and the diffs it applied but could not delete.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chain/held_diff.h"
#include "morvel/chain.h"
#include "morvel/diff_header.h"
#include "morvel/file_stream.h"
#include "platform/file.h"

namespace morvel::detail {

// Takes what a stopped run left at the temporary name, locked so that no
// other run takes it while the step looks at it; a closed File when nothing
// is there. Throws Error(cannot_create) for anything that is not ours to
// take.
platform::File take_left_behind(const std::string& temp_name, const platform::File& old_file,
                                const platform::File* diff);

// Whether an earlier, stopped run may have done this step (see the
// definition); cheap, so that a chain that runs as it should never pays for
// a closer look.
bool may_have_been_done(const std::string& temp_name, const std::string& result_name, const platform::File& old_file,
                        const ChainDiff::Impl& diff);

// Deletes diffs that an earlier run applied but could not delete (the
// first `spent` of ordered, current being their last one's result),
// reporting each as a step done: the first one's step has begun already.
void settle_spent_diffs(FileSource& current, const std::string& current_name,
                        const std::vector<std::unique_ptr<ChainDiff::Impl>>& ordered, std::size_t spent,
                        ChainObserver* observer);

}  // namespace morvel::detail
