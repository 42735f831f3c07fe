#pragma once
// Telling a step that an earlier run completed before it was stopped: its
// result already bears its name, and only the spent diff and what is left of
// the old file are still there.
#include <initializer_list>
#include <string>

namespace morvel {

// Whether the file at result_name is the result of the diff at diff_name.
// With a check text, its size and hash decide. Without one, the step is
// rebuilt from each of old_candidates (names of files that may be its old
// file; the result itself is passed over) and compared with the file byte
// for byte. Never a guess: false whenever neither can be shown.
bool step_was_done(const std::string& diff_name, const std::string& result_name,
                   std::initializer_list<std::string> old_candidates);

}  // namespace morvel
