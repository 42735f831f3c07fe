#pragma once
// Applying a diff through its decoder, whose header may have been read in
// part already: a chain step reads as far as the day before it creates its
// temporary file, so that a diff it cannot read leaves nothing behind.
#include "decode/diff_decoder.h"
#include "morvel/apply.h"

namespace morvel::detail {

// Reads the rest of the header, then applies the diff as apply_diff does
// (same errors; std::bad_alloc passes through to the caller's guard).
ApplyResult apply_decoded(RandomAccessSource& old_file, DiffDecoder& diff, ByteSink& result,
                          const ApplyOptions& options);

}  // namespace morvel::detail
