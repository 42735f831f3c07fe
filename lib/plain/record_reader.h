#pragma once
// A plain diff's records as its applier reads them, behind the header: the
// one decoder (codec/diff_decoder.h) provides them, whatever frame the diff
// came in.
#include <cstdint>
#include <optional>

#include "morvel_core/stream.h"
#include "plain/diff_record.h"

namespace morvel_core::detail {

class RecordReader {
 public:
  enum class RecordStatus { ok, ended, undefined_opcode };

  // Whether no more than a trailer's four bytes are left: the records end.
  virtual bool at_trailer() = 0;
  // Reads one record's opcode and fields; a literal's bytes are left for the
  // caller, who must take record.count bytes (read_bytes, move_to) before
  // the next.
  virtual RecordStatus read_record(DiffRecord& record) = 0;
  // Up to n bytes of a literal; returns how many came.
  virtual std::uint32_t read_bytes(std::uint8_t* destination, std::uint32_t n) = 0;
  // Moves up to n bytes (a literal's) to sink, through sink's own copy where
  // it offers one and copy_allowed is set; returns how many moved, fewer
  // only when the diff ends first.
  virtual std::uint64_t move_to(ByteSink& sink, std::uint64_t n, bool copy_allowed) = 0;
  // Four bytes from where the records ended; nothing when fewer are left or
  // a record came up short.
  virtual std::optional<std::uint32_t> read_trailer() = 0;
  virtual bool came_up_short() const = 0;

  virtual ~RecordReader() = default;
};

}  // namespace morvel_core::detail
