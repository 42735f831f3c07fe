#pragma once
// Resolving the creator's old and new names to the first directory entry that
// matches them, wildcards or not.
#include <string>

namespace mo {

// Replaces name by its directory prefix and the first matching entry, or ends
// the run with exit code 1 when nothing matches or the entry is "." or "..".
void resolve_first_match(std::string& name);

}  // namespace mo
