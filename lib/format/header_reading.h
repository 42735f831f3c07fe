#pragma once
// Reading a diff's header in steps: a chain step reads it as far as the day
// before it creates its temporary file, and the application reads on from
// there. A diff of the second form is recognised by its first four bytes
// and its header read whole at the first step; it then shows its check text
// as the free text, as a plain diff with a check text would.
#include <optional>

#include "form2/form2_header.h"
#include "morvel/diff_header.h"

namespace morvel {

struct DiffHeaderState : HeaderRead {
  std::optional<Form2Header> form2;  // a diff of the second form: its header
};

// Reads the fields after read.complete_through, up to and including
// `through`, into read; stops at the first field the source cannot deliver
// in full. Throws Error(damaged_diff) for a second-form header that fails
// its check.
void continue_header(ByteSource& source, DiffHeaderState& read, HeaderField through);

}  // namespace morvel
