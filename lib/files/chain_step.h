#pragma once
// A chain's own steps: each over a diff held since the chain was collected,
// and over the last step's result, held since it was made. A step that is
// only checked walks the same way and keeps its result nowhere.
#include <memory>
#include <optional>
#include <string>

#include "files/held_diff.h"
#include "morvel_core/chain.h"
#include "morvel_core/file_stream.h"
#include "platform/file.h"

namespace morvel_core::detail {

// The diff of a step: held since the chain was collected, or read once as a
// stream from where it stands.
struct StepDiff {
  std::unique_ptr<ChainDiff::Impl>* held = nullptr;
  ByteSource* stream = nullptr;
};

// Where a step's result goes: the temporary file of an application, or
// nowhere when a chain is only checked.
class StepOutput {
 public:
  virtual ~StepOutput() = default;
  // The sink for the result, asked for once nothing else refuses the step.
  // left_behind: what a stopped run left at the temporary name, held since
  // the step looked at it; closed where there was nothing.
  virtual ByteSink& open(platform::File& left_behind) = 0;
  // The result passed its check (old_file: the step's old file).
  virtual void passed(FileSource& old_file) = 0;
  // The step failed after open: what the sink holds is of no use.
  virtual void failed() = 0;
};

// What a step came to: its result in the output's sink, or, where an
// earlier run that was stopped had done it, that run's result at the
// step's output name, held from now on.
struct StepOutcome {
  ApplyResult result;
  std::optional<FileSource> done_result;
  platform::File left_behind;  // for a step done: what that run left at the temporary name
};

// One step, up to its result: shown to the observer as begun, the held
// diff's fault and signature checked, what a stopped run left at temp_name
// looked at (not with an empty temp_name), a step that an earlier run did
// recognised where result_name is given (a held diff's step of a chain),
// and the diff applied over old_file into the output's sink, read through
// the held descriptor. Errors name the files concerned, the result by
// temp_name.
StepOutcome run_step(FileSource& old_file, const std::string& old_name, const std::string& diff_name, StepDiff diff,
                     const std::string& temp_name, const std::string* result_name, StepOutput& output,
                     ChainObserver* observer, const ApplyOptions& options);

// rebuild_step over old_file (named old_name) and diff, which go into the
// rebuilt file when it succeeds and stay the caller's when it throws.
RebuiltFile rebuild_held_step(FileSource& old_file, const std::string& old_name, std::unique_ptr<ChainDiff::Impl>& diff,
                              const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options);

// finish_step; returns the result under output_name, held on (under a
// shared lock) as the next step's old file.
FileSource finish_held_step(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name);

}  // namespace morvel_core::detail
