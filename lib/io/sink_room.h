#pragma once
// Room for a result: what a file's file system keeps free for everyone else
// (the reserve), and how much a result may take above it.
#include <cstdint>
#include <optional>

#include "morvel_core/stream.h"

namespace morvel_core::detail {

// Bytes that sink, where it is a file, may take of its file system above
// the reserve that setting (ApplyOptions::room_reserve) keeps free; nothing
// for other sinks, or where the file system cannot tell.
std::optional<std::uint64_t> room_above_reserve(ByteSink& sink, std::uint64_t setting);

// Throws Error(no_space) for sink, naming its file where it is one.
[[noreturn]] void refuse_room(ByteSink& sink);

// From now on a write to sink, where it is a file, that would take its file
// system into the reserve throws Error(no_space).
void keep_reserve(ByteSink& sink, std::uint64_t setting);

}  // namespace morvel_core::detail
