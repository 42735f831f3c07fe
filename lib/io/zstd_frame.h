#pragma once
// What the writer and the reader of compressed diffs agree on: a compressed
// diff is exactly one zstd frame, told apart from a plain diff by the frame's
// magic number at its start.
#include <cstddef>
#include <cstdint>

namespace morvel_core::detail {

// The largest window, as a power of two, that a compressed diff may use: 8
// MiB, the most the zstd format recommends decoders to support. Levels 1 to
// 19 of libzstd and of the zstd program stay within it, and it keeps the
// applier's decoder near 8.5 MiB however long the diff.
inline constexpr int kZstdWindowLogMax = 23;

// The magic numbers as they lie in the file (little-endian).
inline constexpr std::uint32_t kZstdFrameMagic = 0xFD2FB528;
// Skippable frames use the 16 values from here on.
inline constexpr std::uint32_t kZstdSkippableMagic = 0x184D2A50;

inline std::uint32_t zstd_magic_of(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

// Whether the n bytes begin with a zstd frame's magic number.
inline bool starts_zstd_frame(const std::uint8_t* bytes, std::size_t n) {
  return n >= 4 && zstd_magic_of(bytes) == kZstdFrameMagic;
}

// Whether they begin with a skippable frame's, which a compressed diff never
// holds but other zstd tools write (pzstd puts one first).
inline bool starts_skippable_frame(const std::uint8_t* bytes, std::size_t n) {
  return n >= 4 && (zstd_magic_of(bytes) & 0xFFFFFFF0u) == kZstdSkippableMagic;
}

// Whether a magic number of either kind can begin with this byte.
inline bool could_start_magic(std::uint8_t first) {
  return first == (kZstdFrameMagic & 0xFF) || (first & 0xF0) == (kZstdSkippableMagic & 0xF0);
}

}  // namespace morvel_core::detail
