#pragma once
// The decoder of a plain diff, behind its header: the records are carried
// out in order into the result, and the trailer read. What every form
// checks (signature, old file, room, the result itself) is the applier's
// (codec/apply_diff.cpp).
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/apply_progress.h"
#include "io/result_check.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"
#include "plain/record_reader.h"

namespace morvel_core::detail {

// The check text of a plain diff's header text: nothing for a text that is
// someone else's; throws Error(bad_check_text) for one that claims to be a
// check text and is not, or says the result reaches 2 GiB.
std::optional<CheckText> plain_check_text(std::string_view text);

struct PlainRebuilt {
  std::uint64_t size = 0;  // bytes the records stand for
  std::uint32_t crc = 0;   // the trailer's file CRC
};

// Carries out the records into result, counting them against size_bound
// and, where the diff has a check text, its size. Throws Error:
// undefined_opcode, bad_copy_position, size_bound, check_failed (more than
// the check text's size), short_diff, short_old_file, io_error.
PlainRebuilt rebuild_plain(RandomAccessSource& old_file, RecordReader& records, std::uint16_t block_size,
                           ByteSink& result, ResultCheck& check, ApplyProgress& progress, std::uint64_t size_bound,
                           const CheckText* stated);

}  // namespace morvel_core::detail
