#pragma once
// The system's size limit: every old file, new file and rebuilt file is
// smaller than 2^31 bytes, as the diff format's 32-bit sizes and offsets
// assume. Checked wherever a file comes in.
#include <cstdint>

namespace mo {

inline constexpr std::int64_t kFileSizeLimit = std::int64_t{1} << 31;

inline constexpr bool within_size_limit(std::int64_t size) {
  return size >= 0 && size < kFileSizeLimit;
}

}  // namespace mo
