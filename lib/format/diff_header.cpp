#include "morvel/diff_header.h"

#include "format/diff_reader.h"
#include "format/header_reading.h"
#include "format/little_endian.h"
#include "morvel/error.h"
#include "morvel/limits.h"

namespace morvel {

std::vector<std::uint8_t> encode_diff_header(const DiffHeader& header) {
  if (header.text.size() > kMaxTextLength) throw Error(Errc::text_too_long);
  std::vector<std::uint8_t> bytes(header.text.size() + 9);
  bytes[0] = static_cast<std::uint8_t>(header.text.size());
  std::copy(header.text.begin(), header.text.end(), bytes.begin() + kTextOffset);
  std::uint8_t* fields = bytes.data() + kTextOffset + header.text.size();
  store_le16(fields, header.day);
  store_le32(fields + 2, header.old_size);
  store_le16(fields + 6, header.block_size);
  return bytes;
}

void continue_header(ByteSource& source, HeaderRead& read, HeaderField through) {
  DiffReader reader(source);
  if (!read.has(HeaderField::text) && through >= HeaderField::text) {
    const std::optional<std::uint8_t> text_length = reader.read_u8();
    if (!text_length) return;
    std::string text(*text_length, '\0');
    if (reader.read_bytes(reinterpret_cast<std::uint8_t*>(text.data()), *text_length) != *text_length) return;
    read.header.text = std::move(text);
    read.complete_through = HeaderField::text;
  }
  if (!read.has(HeaderField::day) && through >= HeaderField::day) {
    const std::optional<std::uint16_t> day = reader.read_u16();
    if (!day) return;
    read.header.day = *day;
    read.complete_through = HeaderField::day;
  }
  if (!read.has(HeaderField::old_size) && through >= HeaderField::old_size) {
    const std::optional<std::uint32_t> old_size = reader.read_u32();
    if (!old_size) return;
    read.header.old_size = *old_size;
    read.complete_through = HeaderField::old_size;
  }
  if (!read.has(HeaderField::block_size) && through >= HeaderField::block_size) {
    const std::optional<std::uint16_t> block_size = reader.read_u16();
    if (!block_size) return;
    read.header.block_size = *block_size;
    read.complete_through = HeaderField::block_size;
  }
}

HeaderRead read_diff_header(ByteSource& source, HeaderField through) {
  HeaderRead read;
  continue_header(source, read, through);
  return read;
}

std::optional<std::uint16_t> probe_diff_day(ByteSource& source) {
  const HeaderRead read = read_diff_header(source, HeaderField::day);
  if (!read.has(HeaderField::day)) return std::nullopt;
  return read.header.day;
}

}  // namespace morvel
