#pragma once
// A chain's own steps: each over a diff held since the chain was collected,
// and over the last step's result, held since it was made.
#include <memory>
#include <string>

#include "chain/held_diff.h"
#include "morvel/chain.h"
#include "morvel/file_stream.h"

namespace morvel::detail {

// rebuild_step over old_file (named old_name) and diff, which go into the
// rebuilt file when it succeeds and stay the caller's when it throws.
RebuiltFile rebuild_held_step(FileSource& old_file, const std::string& old_name, std::unique_ptr<ChainDiff::Impl>& diff,
                              const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options);

// finish_step; returns the result under output_name, held on (under a
// shared lock) as the next step's old file.
FileSource finish_held_step(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name);

}  // namespace morvel::detail
