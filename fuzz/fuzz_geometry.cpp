// The block geometry the creator plans against the limits it must keep.
//
// Input: the size option (1 byte: none, a count or a size), its value
// (2 bytes), old and new sizes (4 bytes each).
#include <cstdint>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "morvel_core/create.h"
#include "morvel_core/error.h"

// Geometry from options the reader accepts: blocks of 4 to 65532 bytes, a
// multiple of 4, 1 to 65535 of them within the old file, and less than a
// block of it left over.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvel_core::fuzz::FuzzInput input(data, size);
  if (!input.has(11)) return 0;
  morvel_core::CreateOptions options;
  const std::uint8_t mode = input.byte();
  const std::uint16_t value = input.le16();
  switch (mode % 3) {
    case 0: break;
    case 1:
      options.block_request = morvel_core::BlockRequest::block_count;
      options.requested = static_cast<std::uint16_t>(1 + value % 65535);
      break;
    default:
      options.block_request = morvel_core::BlockRequest::block_size;
      options.requested = static_cast<std::uint16_t>(4 + value % 65529);
      break;
  }
  // Small files now and then, where the edge cases are.
  const std::uint32_t old_field = input.le32();
  const std::int64_t old_size = (mode & 8) ? old_field % 300000 : old_field & 0x7FFFFFFF;
  const std::int64_t new_size = input.le32() & 0x7FFFFFFF;

  morvel_core::BlockGeometry g;
  try {
    g = morvel_core::plan_geometry(options, static_cast<std::uint64_t>(old_size), static_cast<std::uint64_t>(new_size));
  } catch (const morvel_core::Error& error) {
    FUZZ_CHECK(error.code() == (old_size < 8 ? morvel_core::Errc::old_too_small : morvel_core::Errc::new_too_small));
    FUZZ_CHECK(old_size < 8 || new_size < 8);
    return 0;
  }
  FUZZ_CHECK(old_size >= 8 && new_size >= 8);
  FUZZ_CHECK(g.old_size == static_cast<std::uint64_t>(old_size) && g.new_size == static_cast<std::uint64_t>(new_size));
  FUZZ_CHECK(g.block_size % 4 == 0 && g.block_size >= 4 && g.block_size <= 65532);
  FUZZ_CHECK(g.block_count >= 1);
  const std::int64_t covered = std::int64_t{g.block_count} * g.block_size;
  FUZZ_CHECK(covered <= old_size);
  FUZZ_CHECK(old_size - covered < g.block_size);
  // An asked-for size stands whenever the old file holds at least one and at
  // most 65535 such blocks.
  if (options.block_request == morvel_core::BlockRequest::block_size) {
    const std::int64_t asked = options.requested & ~3;
    if (asked <= old_size && old_size <= asked * 65535) FUZZ_CHECK(g.block_size == asked);
  }
  return 0;
}
