#pragma once
// Bytes moved per read and write of literal and copied data, by the writer
// of plain diffs and by their applier.
#include <cstdint>

namespace morvel_core::detail {

inline constexpr std::uint32_t kTransferPiece = 64000;

}  // namespace morvel_core::detail
