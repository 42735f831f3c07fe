/*
 * Turns the parts of a diff into bytes and passes them straight to the sink in the order of the
 * calls. The caller must therefore write the header first, then the records, then the trailer, as
 * nothing here checks the order.
 */
#include "format/diff_writer.h"

#include <algorithm>

#include "format/diff_header.h"
#include "format/diff_record.h"
#include "format/little_endian.h"

namespace mo {

DiffWriter::DiffWriter(ByteSink& sink) : sink_(sink), transfer_(new std::uint8_t[kTransferSize]) {}

void DiffWriter::write_header(std::uint16_t day, std::uint32_t old_size, std::uint16_t block_size) {
  const auto bytes = encode_plain_header(day, old_size, block_size);
  sink_.write(bytes.data(), bytes.size());
}

void DiffWriter::write_copy_record(std::uint16_t count, std::uint16_t start_block) {
  const RecordHead head = encode_copy_record(count, start_block);
  sink_.write(head.bytes.data(), head.size);
}

void DiffWriter::write_literal_record(RandomAccessSource& new_file, std::int64_t offset, std::uint32_t count) {
  const RecordHead head = encode_literal_head(count);
  sink_.write(head.bytes.data(), head.size);
  // One buffer serves every piece, so memory use does not grow with count: 2 * kTransferSize + 5
  // bytes take three passes, the last moving 5.
  std::uint32_t left = count;
  while (left > 0) {
    const std::uint32_t piece = std::min(left, kTransferSize);
    new_file.read_at(transfer_.get(), piece, offset);
    sink_.write(transfer_.get(), piece);
    offset += piece;
    left -= piece;
  }
}

// The caller supplies the CRC; none is computed here.
void DiffWriter::write_trailer(std::uint32_t file_crc) {
  std::uint8_t bytes[kTrailerSize];
  store_le32(bytes, file_crc);
  sink_.write(bytes, kTrailerSize);
}

}  // namespace mo
