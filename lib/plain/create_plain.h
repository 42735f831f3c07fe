#pragma once
// Creating a plain diff: the old file's blocks are indexed, the new file is
// scanned, and the diff is written from its header to its trailer.
#include "morvel_core/create.h"

namespace morvel_core::detail {

// options.day is a day already (create_diff settles day 0).
CreateResult create_plain(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                          const CreateOptions& options);

}  // namespace morvel_core::detail
