#pragma once
// Reads a diff file's fields and records in file order. A field that the
// source cannot deliver in full is reported as missing, and the reader
// remembers that any read came up short, so that a damaged diff can never
// pass as whole.
#include <cstdint>
#include <optional>

#include "format/diff_record.h"
#include "morvel/stream.h"

namespace morvel {

class DiffReader {
 public:
  explicit DiffReader(ByteSource& source) : source_(source) {}

  std::optional<std::uint8_t> read_u8();
  std::optional<std::uint16_t> read_u16();
  std::optional<std::uint32_t> read_u32();

  enum class RecordStatus { ok, ended, undefined_opcode };
  // Reads one record's opcode and fields; a literal's bytes are left for the
  // caller, who must take record.count bytes with read_bytes before the next.
  RecordStatus read_record(DiffRecord& record);
  // Up to n bytes of payload; returns how many came.
  std::uint32_t read_bytes(std::uint8_t* destination, std::uint32_t n);

  bool came_up_short() const { return short_; }
  // For a caller that took bytes past the reader and found the diff ended.
  void note_ended() { short_ = true; }

 private:
  bool read_exact(std::uint8_t* destination, std::uint32_t n);
  ByteSource& source_;
  bool short_ = false;
};

}  // namespace morvel
