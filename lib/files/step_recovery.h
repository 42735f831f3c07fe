#pragma once
// Recovery after a run that was stopped partway: what it left at the
// temporary name, and the diffs it applied but could not delete.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/held_diff.h"
#include "morvel_core/chain.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/file_stream.h"
#include "platform/file.h"

namespace morvel_core::detail {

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

// The file at result_name, held from now on, where an earlier run that was
// stopped did the step of diff over old_file; nothing where that is not
// shown. left_behind: what that run left at temp_name, held (closed where
// nothing is there). Throws Error(undecidable_step) naming temp_name
// (target: result_name) where a stopped update in place cannot be told
// apart, and Error(wrong_old_size) where the old file that fits may be the
// one set aside at temp_name, which must not be deleted.
std::optional<FileSource> done_by_earlier_run(ChainDiff::Impl& diff, FileSource& old_file, const std::string& temp_name,
                                              const std::string& result_name, platform::File& left_behind);

// After a rebuild from an old file of the right size failed its check: the
// file at result_name, held from now on, where its check text shows it to
// be the step's result after all; nothing otherwise.
std::optional<FileSource> done_after_all(ChainDiff::Impl& diff, const std::string& result_name);

// Diffs that an earlier run applied but could not delete (the first `spent`
// of ordered, current being their last one's result): each is reported as
// a step done, the first one's step having begun already; and deleted, where
// delete_them (not when a chain is only checked). Returns the last one's
// result.
ApplyResult settle_spent_diffs(FileSource& current, const std::string& current_name,
                               const std::vector<std::unique_ptr<ChainDiff::Impl>>& ordered, std::size_t spent,
                               ChainObserver* observer, bool delete_them);

}  // namespace morvel_core::detail
