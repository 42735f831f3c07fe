#pragma once
// The limits of the diff format. Every old, new and rebuilt file is smaller
// than 2^31 bytes, as the format's 32-bit sizes and offsets assume; the limit
// is checked wherever a file comes in. Constants only: safe everywhere.
#include <cstddef>
#include <cstdint>

namespace morvel_core {

inline constexpr std::int64_t kFileSizeLimit = std::int64_t{1} << 31;

// Whether a file of this size can be an old, new or rebuilt file of a plain
// diff (the second form has no such limit).
inline constexpr bool within_size_limit(std::int64_t size) { return size >= 0 && size < kFileSizeLimit; }

// Blocks: a multiple of 4 bytes, at most this large, and at most this many.
inline constexpr std::uint32_t kMaxBlockSize = 65532;
inline constexpr std::uint32_t kMaxBlockCount = 65535;
// Old and new files must hold at least this many bytes to be diffed.
inline constexpr std::int64_t kMinFileSize = 8;
// The header's free text holds at most this many bytes.
inline constexpr std::size_t kMaxTextLength = 255;

}  // namespace morvel_core
