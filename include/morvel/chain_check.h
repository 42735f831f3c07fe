#pragma once
// Checking a chain without applying it: each diff is read and rebuilt over
// the result of the one before, and each result checked as apply_chain
// checks it, but no file is created, renamed or deleted under any name. The
// last result goes nowhere; each one before it, which the next diff copies
// from, goes into an unnamed temporary file that no name leads to and that
// is gone when the call returns (on the file system of the results'
// directory where it can be made there, else in the system's temporary
// directory), so the room one result takes is needed meanwhile. What the
// application would say of these files, before it changes anything.
//
// Threads: as apply_chain.
#include <string>
#include <vector>

#include "morvel/apply.h"
#include "morvel/chain.h"
#include "morvel/export.h"

namespace morvel {

// Checks the chain apply_chain(old_name, ordered, new_pattern, observer,
// options) would apply, and throws what it would throw for the same files
// and diffs: errors name the results by new_pattern as it would, though
// nothing bears those names. With accepted keys every diff's signature is
// checked before the first step. Diffs at the front that an earlier run
// applied but could not delete are recognised as apply_chain recognises
// them, told to the observer as steps done, and left where they are. Returns
// the last step's result (a default one for no entries).
MORVEL_API ApplyResult check_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                                   const std::string& new_pattern, ChainObserver* observer = nullptr,
                                   const ApplyOptions& options = {});

// The same for one diff read as a stream (standard input, a pipe), from
// where it stands to its end; diff_name is what the observer and errors
// call it.
MORVEL_API ApplyResult check_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                                         ChainObserver* observer = nullptr, const ApplyOptions& options = {});

}  // namespace morvel
