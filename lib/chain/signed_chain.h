#pragma once
// A chain that only signed diffs may enter: every diff is looked at before
// the first step, so that a diff no accepted key signed stops the run
// before anything on disk has changed.
#include <string>
#include <vector>

#include "morvel/signature.h"

namespace morvel::detail {

// Throws Error(bad_signature) naming diff_name unless one of keys signed
// its check text; the errors of reading it (cannot_open, short_header,
// bad_check_text, damaged_diff) as they come.
void require_signed_diff(const std::string& diff_name, const std::vector<PublicKey>& keys);

}  // namespace morvel::detail
