#pragma once
// Telling a step that an earlier run completed before it was stopped: its
// result already bears its name, and only the spent diff and what is left of
// the old file are still there.
#include <cstdint>
#include <initializer_list>

#include "files/held_diff.h"
#include "morvel_core/apply.h"
#include "morvel_core/file_stream.h"
#include "platform/file.h"

namespace morvel_core::detail {

enum class StepSeen {
  not_shown,   // nothing shows that the step was done
  done,        // the file at the result's name is the step's result
  undecidable  // it may be, or it may be the old file still waiting for its result
};

// Whether result (the file at the step's output name) is the result of the
// held diff, as it was read and checked when the chain was collected. With a
// check text, its size and hash decide. Without one, the step is rebuilt
// from each of old_candidates (files that may be its old file; the result
// itself is passed over) and compared with result byte for byte. Never a
// guess: not_shown whenever neither can be shown.
//
// set_aside, one of old_candidates (the file at the temporary name), may
// instead be the result, rebuilt and checked but not yet swapped with its
// old file at the result's name: that too is tried, and when it holds as
// well (a diff that undoes itself, such as two blocks exchanged, which the
// file CRC cannot tell apart) and the two files differ, the answer is
// undecidable.
StepSeen step_was_done(ChainDiff::Impl& diff, FileSource& result,
                       std::initializer_list<platform::File*> old_candidates = {},
                       const platform::File* set_aside = nullptr);

// How a step that an earlier run did is reported: the check its result
// passed then, size its size.
ApplyResult done_step_result(const ChainDiff::Impl& diff, std::uint64_t size);

}  // namespace morvel_core::detail
