/*
 * Turns a byte source into little-endian integers and records. All reads end in read_bytes(),
 * which notes a shortfall, so a field cut off anywhere marks the diff as short.
 */
#include "format/diff_reader.h"

#include "format/little_endian.h"

namespace morvel {

bool DiffReader::read_exact(std::uint8_t* destination, std::uint32_t n) { return read_bytes(destination, n) == n; }

std::uint32_t DiffReader::read_bytes(std::uint8_t* destination, std::uint32_t n) {
  const std::uint32_t got = static_cast<std::uint32_t>(source_.read(destination, n));
  // Nothing clears this again, so a caller may ask once, after its last read.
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

DiffReader::RecordStatus DiffReader::read_record(DiffRecord& record) {
  const std::optional<std::uint8_t> code = read_u8();
  // Running out before an opcode also counts as coming up short.
  if (!code) return RecordStatus::ended;
  const std::optional<std::uint8_t> width = record_field_width(*code);
  if (!width) return RecordStatus::undefined_opcode;
  std::uint8_t fields[4];
  if (!read_exact(fields, *width)) return RecordStatus::ended;
  // Dereferenced unchecked: decode_record() must know every opcode that record_field_width() gives
  // a width for, and no width may exceed the 4 bytes of fields.
  record = *decode_record(*code, fields);
  return RecordStatus::ok;
}

}  // namespace morvel
