#pragma once
// Applying a diff of the second form whose header has been read: the chunks
// are decoded one by one and carried out, and the result is checked against
// the header's size and hash. Memory: one decoded chunk (kChunkLimit), its
// stored form, and two pieces of 64 KiB, whatever the sizes.
#include "codec/apply_decoded.h"
#include "form2/form2_header.h"
#include "morvel_core/apply.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

// body stands behind the header; room decides on the room the new size
// takes. Throws Error: damaged_diff for anything the diff contradicts itself
// in (also an instruction that reaches outside the old file, and a result
// of another size than the header says), wrong_old_size, size_bound, what
// room throws, check_failed for a result that is not the new file.
ApplyResult apply_form2(RandomAccessSource& old_file, ByteSource& body, const Form2Header& header, ByteSink& result,
                        const ApplyOptions& options, const RoomDecision& room);

}  // namespace morvel_core::detail
