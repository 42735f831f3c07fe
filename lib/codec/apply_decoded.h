#pragma once
// Applying a diff through its decoder, whose header may have been read in
// part already: a chain step reads its diff's header when the chain is
// collected, long before it creates its temporary file.
#include <cstdint>
#include <functional>

#include "codec/diff_decoder.h"
#include "codec/diff_reading.h"
#include "morvel_core/apply.h"

namespace morvel_core::detail {

// Reads the rest of the header, then applies the diff as apply_diff does
// (same errors; std::bad_alloc passes through to the caller's guard). again
// reads the diff once more for a first pass where the room a result takes
// must be learnt before it is written (ApplyOptions::room_reserve).
ApplyResult apply_decoded(RandomAccessSource& old_file, DiffDecoder& diff, ByteSink& result,
                          const ApplyOptions& options, const ReadAgain& again = {});

// Decides whether a result of new_size bytes may be written: called by the
// appliers once everything else that refuses a diff has been checked, and
// before anything is written. Throws Error(no_space), or what a first pass
// finds wrong with the diff.
using RoomDecision = std::function<void(std::uint64_t new_size)>;

}  // namespace morvel_core::detail
