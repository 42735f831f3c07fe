#pragma once
// Room for a result before it is written: a file that cannot fit is refused
// up front rather than left half written when the disk fills.
#include <cstdint>

#include "morvel/stream.h"

namespace morvel::detail {

// Throws Error no_room (role result) when sink is a file whose file system
// has less free space than the size bytes still to come; does nothing for
// other sinks, or where the file system cannot tell its free space.
void ensure_room(ByteSink& sink, std::uint64_t size);

}  // namespace morvel::detail
