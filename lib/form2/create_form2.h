#pragma once
// Creating a diff of the second form: the old file's anchors are indexed,
// the header written, the new file scanned into chunks, and the end mark
// written. The check text's hashes go into the header, filled in at the end
// where the sink can be rewritten and taken first where it cannot.
#include "morvel_core/create.h"

namespace morvel_core::detail {

CreateResult create_form2(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                          const CreateOptions& options);

}  // namespace morvel_core::detail
