#pragma once
// Checking a chain without applying it: each step walked as apply_chain
// walks it, over the diffs it holds (morvel/chain.h), its diff rebuilt over
// the result of the one before and checked, but no file is created,
// renamed or deleted under any name. The last result goes nowhere; each one
// before it, which the next diff copies from, goes into an unnamed
// temporary file that no name leads to and that is gone when the call
// returns (on the file system of the results' directory where it can be
// made there, else in the system's temporary directory), so the room one
// result takes is needed meanwhile. What the application would say of these
// files, before it changes anything.
//
// Threads: as apply_chain.
#include <string>
#include <vector>

#include "morvel_core/apply.h"
#include "morvel_core/chain.h"

namespace morvel_core {

// Checks the chain apply_chain(old_name, steps, new_pattern, observer,
// options) would apply, and throws what it would throw for the same files
// and diffs: errors name the files as it would, though nothing bears the
// results' names and nothing is at the temporary name. With accepted keys
// every diff's signature is checked before the first step. A step that an
// earlier, stopped run did, and diffs at the front that such a run applied
// but could not delete, are recognised as apply_chain recognises them, told
// to the observer as steps done, and left where they are; so is whatever
// that run left at the temporary name. Each result is judged for room on
// its file system as the application's would be (ApplyOptions::
// room_reserve). Returns the last step's result (a default one for no
// steps).
ApplyResult check_chain(const std::string& old_name, std::vector<ChainDiff> steps, const std::string& new_pattern,
                        ChainObserver* observer = nullptr, const ApplyOptions& options = {});

// The same for one diff read as a stream (standard input, a pipe), from
// where it stands to its end, as rebuild_from_stream would apply it with
// its result and temporary file in old_name's directory; diff_name is what
// the observer and errors call it.
ApplyResult check_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                              ChainObserver* observer = nullptr, const ApplyOptions& options = {});

}  // namespace morvel_core
