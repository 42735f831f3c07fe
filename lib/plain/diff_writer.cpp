/*
 * Sends the parts of a diff to the sink in the order of the calls, keeping no record of what was
 * written, so the caller must write the header first, then the records, then the trailer.
 */
#include "plain/diff_writer.h"

#include <algorithm>
#include <cassert>

#include "common/little_endian.h"
#include "morvel_core/diff_header.h"
#include "plain/diff_record.h"

namespace morvel_core::detail {

DiffWriter::DiffWriter(ByteSink& sink) : sink_(sink), transfer_(new std::uint8_t[kTransferSize]) {}

void DiffWriter::write_header(const DiffHeader& header) {
  const std::vector<std::uint8_t> bytes = encode_diff_header(header);
  sink_.write(bytes.data(), bytes.size());
}

void DiffWriter::write_copy_record(std::uint16_t count, std::uint16_t start_block) {
  const RecordHead head = encode_copy_head(count, start_block);
  sink_.write(head.bytes.data(), head.size);
}

void DiffWriter::write_literal_record(RandomAccessSource& new_file, std::int64_t offset, std::uint32_t count) {
  assert(count >= 1 && offset >= 0);
  // The head states the full count before any literal byte is read, so the loop must then deliver
  // exactly that many.
  const RecordHead head = encode_literal_head(count);
  sink_.write(head.bytes.data(), head.size);
  std::uint32_t left = count;
  // With pieces of 64000 bytes, a literal of 150000 goes out as 64000, 64000 and 22000.
  while (left > 0) {
    const std::uint32_t piece = std::min(left, kTransferSize);
    new_file.read_at(transfer_.get(), piece, static_cast<std::uint64_t>(offset));
    sink_.write(transfer_.get(), piece);
    offset += piece;
    left -= piece;
  }
}

void DiffWriter::write_trailer(std::uint32_t file_crc) {
  std::uint8_t bytes[kTrailerSize];
  store_le32(bytes, file_crc);
  sink_.write(bytes, kTrailerSize);
}

}  // namespace morvel_core::detail
