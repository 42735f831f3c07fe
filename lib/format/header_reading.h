#pragma once
// Reading a diff's header in steps: a chain step reads it as far as the day
// before it creates its temporary file, and the application reads on from
// there.
#include "morvel/diff_header.h"

namespace morvel {

// Reads the fields after read.complete_through, up to and including
// `through`, into read; stops at the first field the source cannot deliver
// in full.
void continue_header(ByteSource& source, HeaderRead& read, HeaderField through);

}  // namespace morvel
