#pragma once
// Writes a diff file: the header, the records in the order that rebuilds the
// new file, and the trailer. Literal bytes travel from the new file to the
// diff in pieces of at most 64000 bytes.
#include <cstdint>
#include <memory>

#include "morvel_core/diff_header.h"
#include "morvel_core/stream.h"
#include "plain/transfer_piece.h"

namespace morvel_core::detail {

class DiffWriter {
 public:
  static constexpr std::uint32_t kTransferSize = detail::kTransferPiece;

  explicit DiffWriter(ByteSink& sink);

  void write_header(const DiffHeader& header);
  void write_copy_record(std::uint16_t count, std::uint16_t start_block);
  // Writes a literal record of count bytes (at least 1) taken from new_file at
  // offset; new_file delivers every byte asked for or ends the run itself.
  void write_literal_record(RandomAccessSource& new_file, std::int64_t offset, std::uint32_t count);
  void write_trailer(std::uint32_t file_crc);

 private:
  ByteSink& sink_;
  std::unique_ptr<std::uint8_t[]> transfer_;
};

}  // namespace morvel_core::detail
