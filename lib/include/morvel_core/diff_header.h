#pragma once
// The header of a diff file: a free text of up to 255 bytes that appliers do
// not interpret, the day number the diff was made on (1 to 366), the exact
// size of the old file it applies to, and the block size. Integers are
// little-endian. The one writer and the one reader of the header.
//
// Threads: every function here is safe on several threads at once, each on
// a source of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvel_core/stream.h"

namespace morvel_core {

struct DiffHeader {
  std::string text;  // at most kMaxTextLength bytes
  std::uint16_t day = 0;
  std::uint32_t old_size = 0;
  std::uint16_t block_size = 0;
};

// The diff's last four bytes: the file CRC of the new file.
inline constexpr std::size_t kTrailerSize = 4;
// Offset of the text in a diff (after its length byte).
inline constexpr std::size_t kTextOffset = 1;

// The header's bytes, fields as given (unchecked but for the text); throws
// Error(text_too_long) for a text over 255 bytes, and Error(out_of_memory).
std::vector<std::uint8_t> encode_diff_header(const DiffHeader& header);

// The header's fields in file order.
enum class HeaderField { none, text, day, old_size, block_size };

struct HeaderRead {
  DiffHeader header;
  // The last field read in full; the fields after it are missing.
  HeaderField complete_through = HeaderField::none;
  bool has(HeaderField field) const { return complete_through >= field; }
};

// Reads the header's fields in file order, up to and including `through`,
// from where the source stands and as it lies: a compressed diff (a zstd
// frame) is not decompressed here. A field the source cannot deliver in
// full ends the reading: it and the fields after it are missing. A diff of
// the second form is read as its whole header once any field is asked for:
// its check text as the text, its day, its old size (4294967295 for any
// larger), block size 0. Throws Error(damaged_diff) for a second form's
// header that is damaged, what the source throws, and Error(out_of_memory).
HeaderRead read_diff_header(ByteSource& source, HeaderField through = HeaderField::block_size);

// The day a diff was made on: all a chain needs to order it. Nothing when
// the source ends before the day number. Reads and throws as
// read_diff_header does.
std::optional<std::uint16_t> probe_diff_day(ByteSource& source);
// The day the diff file at path was made on, reading no further; a
// compressed diff is decompressed as far as its day. Nothing when path leads
// to no plain file (a directory, a FIFO, a device, nothing), cannot be
// opened, or a read fails. A file too short to hold its day, or whose
// compression is damaged before it, counts as made on day 0. Throws only
// Error(out_of_memory). A chain wants probe_chain_diff (morvel/chain.h),
// which does not pass over a file it cannot read.
std::optional<std::uint16_t> probe_diff_day(const std::string& path);

}  // namespace morvel_core
