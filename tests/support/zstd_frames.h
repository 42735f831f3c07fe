#pragma once
// zstd frames made by hand, for damaged compressed diffs.
#include <cstdint>
#include <optional>

#include "support/test_support.h"

namespace morvel_core::test {

// One raw block of content, no checksum. Without a window log the frame is a
// single segment, its window its declared size.
inline Bytes raw_frame(std::optional<int> window_log, std::optional<std::uint64_t> declared, const Bytes& content) {
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD};
  frame.push_back(static_cast<std::uint8_t>((declared ? 0xC0 : 0) | (window_log ? 0 : 0x20)));
  if (window_log) frame.push_back(static_cast<std::uint8_t>((*window_log - 10) << 3));
  for (int i = 0; declared && i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(*declared >> (8 * i)));
  const std::uint32_t block_header = 1 | static_cast<std::uint32_t>(content.size() << 3);  // last, raw
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<std::uint8_t>(block_header >> (8 * i)));
  frame.insert(frame.end(), content.begin(), content.end());
  return frame;
}

inline Bytes skippable_frame() { return {0x50, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 'h', 'i'}; }

}  // namespace morvel_core::test
