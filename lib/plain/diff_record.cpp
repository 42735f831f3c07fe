/*
 * Turns the counts and block numbers of diff records into opcode and field bytes, and back. The
 * encoders pick the narrowest fields that hold the values; the decoder undoes the same offsets, so
 * a change to one side needs the matching change to the other and to the width table.
 */
#include "plain/diff_record.h"

#include <cassert>

#include "common/little_endian.h"

namespace morvel_core::detail {

RecordHead encode_literal_head(std::uint32_t count) {
  assert(count >= 1);
  RecordHead head;
  if (count < kLiteralMedium) {
    head.bytes[0] = opcode::literal_1;
    head.bytes[1] = static_cast<std::uint8_t>(count - 1);
    head.size = 2;
  } else if (count < kLiteralLong) {
    head.bytes[0] = opcode::literal_2;
    // The offset makes the two bytes reach further: 300 is stored as 43, and 65792, the last count
    // here, as 65535.
    store_le16(&head.bytes[1], static_cast<std::uint16_t>(count - kLiteralMedium));
    head.size = 3;
  } else {
    head.bytes[0] = opcode::literal_4;
    store_le32(&head.bytes[1], count);
    head.size = 5;
  }
  return head;
}

RecordHead encode_copy_head(std::uint16_t count, std::uint16_t start_block) {
  assert(count >= 1);
  RecordHead head;
  std::uint8_t size = 1;
  std::uint8_t code = 0;
  // The fields are appended from byte 1 while the opcode gathers its flags, and the opcode goes in
  // last. Three blocks from block 300 give opcode 8 + 16 = 24, then 44, 1 for the start and 2 for
  // the count.
  if (start_block < 256) {
    code |= opcode::copy_start1;
    head.bytes[size++] = static_cast<std::uint8_t>(start_block);
  } else {
    code |= opcode::copy_start2;
    store_le16(&head.bytes[size], start_block);
    size += 2;
  }
  if (count <= 256) {
    code |= opcode::copy_count1;
    head.bytes[size++] = static_cast<std::uint8_t>(count - 1);
  } else {
    code |= opcode::copy_count2;
    store_le16(&head.bytes[size], count);
    size += 2;
  }
  head.bytes[0] = code;
  head.size = size;
  return head;
}

std::optional<std::uint8_t> record_field_width(std::uint8_t code) {
  switch (code) {
    case opcode::literal_1: return 1;
    case opcode::literal_2: return 2;
    case opcode::literal_4: return 4;
    case opcode::copy_start1 | opcode::copy_count1: return 2;
    case opcode::copy_start1 | opcode::copy_count2:
    case opcode::copy_start2 | opcode::copy_count1: return 3;
    case opcode::copy_start2 | opcode::copy_count2: return 4;
    default: return std::nullopt;
  }
}

std::optional<DiffRecord> decode_record(std::uint8_t code, const std::uint8_t* fields) {
  DiffRecord record;
  switch (code) {
    case opcode::literal_1:
      record.count = std::uint32_t{fields[0]} + 1;
      // Opcode and field bytes are added to the literal bytes in 64 bits, since a four-byte count
      // plus 5 can pass 32 bits.
      record.length = std::uint64_t{record.count} + 2;
      return record;
    case opcode::literal_2:
      record.count = std::uint32_t{load_le16(fields)} + kLiteralMedium;
      record.length = std::uint64_t{record.count} + 3;
      return record;
    case opcode::literal_4:
      record.count = load_le32(fields);
      record.length = std::uint64_t{record.count} + 5;
      return record;
    default: break;
  }
  // Literal opcodes have returned by now, so a width here means exactly one start flag and one
  // count flag; the tests below rely on that.
  const std::optional<std::uint8_t> width = record_field_width(code);
  if (!width) return std::nullopt;
  record.kind = RecordKind::copy;
  size_t at = 0;
  if (code & opcode::copy_start1) {
    record.start_block = fields[at++];
  } else {
    record.start_block = load_le16(fields + at);
    at += 2;
  }
  record.count = (code & opcode::copy_count1) ? std::uint32_t{fields[at]} + 1 : std::uint32_t{load_le16(fields + at)};
  record.length = 1u + *width;
  return record;
}

}  // namespace morvel_core::detail
