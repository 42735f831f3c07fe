#pragma once
// The records of a diff file. A literal record carries bytes of the new file;
// a copy record names a run of consecutive whole blocks of the old file. Each
// begins with an opcode that fixes the widths of the fields after it.
#include <array>
#include <cstdint>
#include <optional>

namespace morvel_core::detail {

enum class RecordKind : std::uint8_t { literal, copy };

struct DiffRecord {
  RecordKind kind = RecordKind::literal;
  std::uint32_t count = 0;        // bytes (literal) or blocks (copy)
  std::uint16_t start_block = 0;  // copy records only
  std::uint64_t length = 0;       // whole record in the diff, literal bytes included
};

namespace opcode {
inline constexpr std::uint8_t literal_1 = 0;  // count - 1 in one byte: 1 .. 256
inline constexpr std::uint8_t literal_2 = 1;  // count - 257 in two bytes: 257 .. 65792
inline constexpr std::uint8_t literal_4 = 2;  // count in four bytes: from 65793
// Copy opcodes add two flags: 4 or 8 for a one- or two-byte start block,
// 16 for a one-byte count - 1 or 32 for a two-byte count.
inline constexpr std::uint8_t copy_start1 = 4;
inline constexpr std::uint8_t copy_start2 = 8;
inline constexpr std::uint8_t copy_count1 = 16;
inline constexpr std::uint8_t copy_count2 = 32;
}  // namespace opcode

inline constexpr std::uint32_t kLiteralMedium = 257;  // first count of opcode 1
inline constexpr std::uint32_t kLiteralLong = 65793;  // first count of opcode 2

// Opcode and fields of a record, without the literal bytes that follow.
struct RecordHead {
  std::array<std::uint8_t, 5> bytes{};
  std::uint8_t size = 0;
};

// The smallest literal form for count (at least 1).
RecordHead encode_literal_head(std::uint32_t count);
// The smallest copy form for count (1 to 65535) blocks from start_block.
RecordHead encode_copy_head(std::uint16_t count, std::uint16_t start_block);

// Number of field bytes after the opcode, or nothing for an undefined opcode.
std::optional<std::uint8_t> record_field_width(std::uint8_t opcode);
// Decodes a record from its opcode and its field bytes (record_field_width of
// them); nothing for an undefined opcode.
std::optional<DiffRecord> decode_record(std::uint8_t opcode, const std::uint8_t* fields);

}  // namespace morvel_core::detail
