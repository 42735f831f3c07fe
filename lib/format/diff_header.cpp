/*
 * Encodes the plain header and reads headers of both forms in steps that can be resumed.
 * continue_header() goes on after read.complete_through, which moves only when a field has arrived
 * in full, so a source that ends early leaves it at the last whole field. A second-form header is
 * noticed while the text is being read and is then taken whole by read_form2_header(). A caller
 * that reads on must pass the same state and the same source, standing where the last call left
 * it.
 */
#include "morvel/diff_header.h"

#include <algorithm>
#include <iterator>

#include "format/diff_reader.h"
#include "format/header_reading.h"
#include "format/little_endian.h"
#include "morvel/check.h"
#include "morvel/error.h"
#include "morvel/limits.h"

namespace morvel {

std::vector<std::uint8_t> encode_diff_header(const DiffHeader& header) {
  if (header.text.size() > kMaxTextLength) throw Error(Errc::text_too_long);
  // One length byte, then after the text 2 bytes of day, 4 of old size and 2 of block size: a text
  // of 5 characters gives 14 bytes.
  std::vector<std::uint8_t> bytes(header.text.size() + 9);
  bytes[0] = static_cast<std::uint8_t>(header.text.size());
  std::copy(header.text.begin(), header.text.end(), bytes.begin() + kTextOffset);
  std::uint8_t* fields = bytes.data() + kTextOffset + header.text.size();
  store_le16(fields, header.day);
  store_le32(fields + 2, header.old_size);
  store_le16(fields + 6, header.block_size);
  return bytes;
}

namespace {

// The rest of a second-form header whose first four bytes have been read:
// the whole header, shown as its check text, its day and the old size.
void read_form2_header(DiffReader& reader, DiffHeaderState& read) {
  std::vector<std::uint8_t> bytes(kForm2Lead);
  // The magic has already been taken from the source, but the header check covers it, so it is put
  // back in front.
  std::copy(std::begin(kForm2Magic), std::end(kForm2Magic), bytes.begin());
  if (reader.read_bytes(bytes.data() + 4, 4) != 4) return;
  const std::optional<std::size_t> length = form2_header_length(bytes);
  // Refused before the resize, so that a damaged length never sizes the buffer.
  if (!length) throw Error(Errc::damaged_diff, FileRole::diff);
  bytes.resize(*length);
  if (reader.read_bytes(bytes.data() + kForm2Lead, *length - kForm2Lead) != *length - kForm2Lead) return;
  Form2Header header = decode_form2_header(bytes);
  read.header.text = form2_check_text(header);
  read.header.day = header.day;
  // The plain header's field is 32 bits wide; the application takes the
  // size from the second form's own header.
  read.header.old_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(header.old_size, 0xFFFFFFFFu));
  read.header.block_size = 0;
  read.form2 = std::move(header);
  // Marks the plain fields as read too, so that a later continue_header() on this state takes no
  // bytes of what follows the header.
  read.complete_through = HeaderField::block_size;
}

}  // namespace

void continue_header(ByteSource& source, DiffHeaderState& read, HeaderField through) {
  // A new reader for each call loses nothing: DiffReader buffers no bytes, and the source keeps
  // the place.
  DiffReader reader(source);
  if (!read.has(HeaderField::text) && through >= HeaderField::text) {
    const std::optional<std::uint8_t> text_length = reader.read_u8();
    if (!text_length) return;
    std::string text(*text_length, '\0');
    std::size_t got = 0;
    // A text length of the magic's first byte: the second form, where the
    // next three bytes are the rest of its magic.
    if (*text_length == kForm2Magic[0]) {
      // A plain text may be 93 (0x5D) characters long as well, so the three bytes go straight into
      // the text: if they are not the magic, they are its start and 90 characters remain to be
      // read.
      got = reader.read_bytes(reinterpret_cast<std::uint8_t*>(text.data()), 3);
      if (got == 3 && std::equal(text.begin(), text.begin() + 3, std::begin(kForm2Magic) + 1)) {
        read_form2_header(reader, read);
        return;
      }
      if (got < 3) return;
    }
    if (reader.read_bytes(reinterpret_cast<std::uint8_t*>(text.data()) + got, *text_length - got) !=
        *text_length - got) {
      return;
    }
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
  DiffHeaderState read;
  continue_header(source, read, through);
  // Only the HeaderRead part is returned; the second form's own header is dropped, with its 64-bit
  // old size.
  return read;
}

std::optional<std::uint16_t> probe_diff_day(ByteSource& source) {
  const HeaderRead read = read_diff_header(source, HeaderField::day);
  // Holds for a second-form header too, which is complete by now; one that fails its check has
  // thrown instead.
  if (!read.has(HeaderField::day)) return std::nullopt;
  return read.header.day;
}

}  // namespace morvel
