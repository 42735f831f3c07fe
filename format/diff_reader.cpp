/*
 * Reads a diff's integers and records from a byte source. Every read goes through read_bytes,
 * which notes a shortfall in short_; nothing here clears it, so one check after several reads is
 * enough.
 */
#include "format/diff_reader.h"

#include "format/little_endian.h"

namespace mo {

bool DiffReader::read_exact(std::uint8_t* destination, std::uint32_t n) {
  return read_bytes(destination, n) == n;
}

std::uint32_t DiffReader::read_bytes(std::uint8_t* destination, std::uint32_t n) {
  const std::uint32_t got = static_cast<std::uint32_t>(source_.read(destination, n));
  if (got != n) short_ = true;
  return got;
}

std::optional<std::uint8_t> DiffReader::read_u8() {
  std::uint8_t byte;
  if (!read_exact(&byte, 1)) return std::nullopt;
  return byte;
}

std::optional<std::uint16_t> DiffReader::read_u16() {
  std::uint8_t bytes[2];
  if (!read_exact(bytes, 2)) return std::nullopt;
  return load_le16(bytes);
}

std::optional<std::uint32_t> DiffReader::read_u32() {
  std::uint8_t bytes[4];
  if (!read_exact(bytes, 4)) return std::nullopt;
  return load_le32(bytes);
}

// Skipping 600 bytes takes pieces of 256, 256 and 88. A shortfall ends the loop silently, so the
// caller has to ask came_up_short, as probe_diff_day does.
void DiffReader::skip(std::uint32_t n) {
  std::uint8_t scratch[256];
  while (n > 0) {
    const std::uint32_t piece = n < sizeof scratch ? n : static_cast<std::uint32_t>(sizeof scratch);
    if (!read_exact(scratch, piece)) return;
    n -= piece;
  }
}

DiffReader::RecordStatus DiffReader::read_record(DiffRecord& record) {
  const std::optional<std::uint8_t> code = read_u8();
  // A source that stops before an opcode and one that stops inside a record's fields both give
  // ended.
  if (!code) return RecordStatus::ended;
  const std::optional<std::uint8_t> width = record_field_width(*code);
  if (!width) return RecordStatus::undefined_opcode;
  std::uint8_t fields[4];
  if (!read_exact(fields, *width)) return RecordStatus::ended;
  // The result is dereferenced unchecked, so decode_record must accept every code for which
  // record_field_width gives a width.
  record = *decode_record(*code, fields);
  return RecordStatus::ok;
}

std::optional<std::uint16_t> probe_diff_day(ByteSource& source) {
  DiffReader reader(source);
  const std::optional<std::uint8_t> text_length = reader.read_u8();
  if (!text_length) return std::nullopt;
  reader.skip(*text_length);
  if (reader.came_up_short()) return std::nullopt;
  return reader.read_u16();
}

}  // namespace mo
