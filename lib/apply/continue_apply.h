#pragma once
// Applying a diff whose header has already been read in part from the same
// stream: a chain step reads as far as the day before it creates its
// temporary file, so that a diff it cannot read leaves nothing behind.
#include "format/header_reading.h"
#include "morvel/apply.h"

namespace morvel {

ApplyResult continue_apply(RandomAccessSource& old_file, ByteSource& diff, const DiffHeaderState& so_far,
                           ByteSink& result, const ApplyOptions& options);

}  // namespace morvel
