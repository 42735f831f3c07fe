// The blocks the old file is cut into: without a request 12,000 to 24,000
// of them, never more than 65535, each a multiple of 4 bytes.
#include <algorithm>
#include <cassert>

#include "common/guarded.h"
#include "morvel_core/create.h"
#include "morvel_core/error.h"
#include "morvel_core/limits.h"

namespace morvel_core {

namespace {

std::int64_t round_down_4(std::int64_t v) { return v & ~std::int64_t{3}; }

}  // namespace

BlockGeometry plan_geometry(const CreateOptions& options, std::uint64_t old_size_in, std::uint64_t new_size_in) {
  return detail::guarded([&]() -> BlockGeometry {
    if (!within_size_limit(static_cast<std::int64_t>(std::min<std::uint64_t>(old_size_in, kFileSizeLimit)))) {
      throw Error(Errc::too_large, FileRole::old_file);
    }
    if (!within_size_limit(static_cast<std::int64_t>(std::min<std::uint64_t>(new_size_in, kFileSizeLimit)))) {
      throw Error(Errc::too_large, FileRole::new_file);
    }
    const auto old_size = static_cast<std::int64_t>(old_size_in);
    const auto new_size = static_cast<std::int64_t>(new_size_in);
    if (old_size < kMinFileSize) throw Error(Errc::old_too_small, FileRole::old_file);
    if (new_size < kMinFileSize) throw Error(Errc::new_too_small, FileRole::new_file);

    std::int64_t size = 4;
    switch (options.block_request) {
      case BlockRequest::automatic:
        size = options.compression_level > 0 ? round_down_4(old_size / kMaxBlockCount)
                                             : std::max<std::int64_t>(4 * (old_size / 48000), 4);
        break;
      case BlockRequest::block_size:
        size = round_down_4(std::clamp<std::int64_t>(options.requested, 4, kMaxBlockSize));
        break;
      case BlockRequest::block_count:
        size = round_down_4(old_size / std::clamp<std::int64_t>(options.requested, 1, kMaxBlockCount));
        break;
    }
    // A candidate beyond the largest block is clamped, not cut to 16 bits: few
    // blocks asked for means the largest blocks.
    size = std::min<std::int64_t>(size, kMaxBlockSize);

    std::int64_t count;
    if (old_size > size * kMaxBlockCount) {
      size = round_down_4(old_size / kMaxBlockCount) + 4;
      count = old_size / size;
    } else if (old_size < size) {
      count = 1;
      size = round_down_4(old_size);
    } else {
      count = old_size / size;
    }

    // Both fit 16 bits: the size is clamped above, and the count is bounded
    // by the branch that grows the size.
    assert(size >= 4 && size <= kMaxBlockSize && size % 4 == 0);
    assert(count >= 1 && count <= kMaxBlockCount);
    BlockGeometry geometry;
    geometry.old_size = old_size_in;
    geometry.new_size = new_size_in;
    geometry.block_size = static_cast<std::uint16_t>(size);
    geometry.block_count = static_cast<std::uint16_t>(count);
    return geometry;
  });
}

}  // namespace morvel_core
