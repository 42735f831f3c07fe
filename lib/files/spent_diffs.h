#pragma once
// Diffs that an earlier run of a chain applied but could not delete: they
// stay at the front of the chain, and the file they made is the chain's old
// file now, which none of them fits.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "files/held_diff.h"
#include "morvel_core/file_stream.h"

namespace morvel_core::detail {

// How many diffs at the front of ordered are spent, with current (held
// since the chain began) as the chain's old file: current bears the output
// name of the k-th and is its new file by its check text's size and hash,
// and the check texts of the first k link up, each one's new file the next
// one's old file. 0 when that cannot be shown (a diff without a check text
// shows nothing). Only what was read and checked when the chain was
// collected counts.
std::size_t count_spent_diffs(FileSource& current, const std::vector<std::unique_ptr<ChainDiff::Impl>>& ordered,
                              const std::string& new_pattern);

}  // namespace morvel_core::detail
