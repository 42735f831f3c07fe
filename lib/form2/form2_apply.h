#pragma once
// The decoder of a diff of the second form whose header has been read: the
// chunks are decoded one by one and carried out into the result. What every
// form checks (signature, old file, room, the result itself) is the
// applier's (codec/apply_diff.cpp). Memory: one decoded chunk (kChunkLimit),
// its stored form, and two pieces of 256 KiB, whatever the sizes.
#include <cstdint>

#include "common/apply_progress.h"
#include "form2/form2_header.h"
#include "io/result_check.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

// body stands behind the header. Returns the bytes written, the header's
// new size. Throws Error: damaged_diff for anything the diff contradicts
// itself in (also an instruction that reaches outside the old file, and a
// result of another size than the header says), io_error.
std::uint64_t rebuild_form2(RandomAccessSource& old_file, ByteSource& body, const Form2Header& header, ByteSink& result,
                            ResultCheck& check, ApplyProgress& progress);

}  // namespace morvel_core::detail
