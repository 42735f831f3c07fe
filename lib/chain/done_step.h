#pragma once
// Telling a step that an earlier run completed before it was stopped: its
// result already bears its name, and only the spent diff and what is left of
// the old file are still there.
#include <initializer_list>
#include <string>

namespace morvel::detail {

enum class StepSeen {
  not_shown,   // nothing shows that the step was done
  done,        // the file at the result's name is the step's result
  undecidable  // it may be, or it may be the old file still waiting for its result
};

// Whether the file at result_name is the result of the diff at diff_name.
// With a check text, its size and hash decide. Without one, the step is
// rebuilt from each of old_candidates (names of files that may be its old
// file; the result itself is passed over) and compared with the file byte
// for byte. Never a guess: not_shown whenever neither can be shown.
//
// A candidate at temp_name may instead be the result, rebuilt and checked
// but not yet swapped with its old file at result_name: that too is tried,
// and when it holds as well (a diff that undoes itself, such as two blocks
// exchanged, which the file CRC cannot tell apart) and the two files differ,
// the answer is undecidable.
StepSeen step_was_done(const std::string& diff_name, const std::string& result_name,
                       std::initializer_list<std::string> old_candidates, const std::string& temp_name = {});

}  // namespace morvel::detail
