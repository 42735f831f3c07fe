#pragma once
// The memory figure morvel reports ("... Kilobytes alloziiert."): the figure
// of the memory plan the creator has always shown, in memory mode or in disk
// mode (-c). Users compare it between runs, so it stays what it was.
#include <cstdint>

#include "morvel_core/create.h"

namespace morvel_core::cli {

// The tables of the index, two block buffers and a transfer buffer, and in
// memory mode an image of the old file, in bytes.
std::uint32_t allocation_figure(const BlockGeometry& geometry, bool memory_mode);

}  // namespace morvel_core::cli
