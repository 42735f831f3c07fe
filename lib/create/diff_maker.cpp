/*
 * Strings the stages together: building the index consumes the old sequence, the callback may then
 * settle the header, and the scan writes records through the same writer as header and trailer.
 */
#include "create/diff_maker.h"

#include "create/match_scan.h"
#include "create/old_blocks.h"
#include "create/old_index.h"
#include "create/rolling_hash.h"
#include "create/window_reader.h"
#include "format/diff_writer.h"

namespace morvel {

void make_diff(const DiffInputs& inputs, ByteSink& diff, const BlockGeometry& geometry, DiffHeader& header,
               std::uint64_t hash_base, const std::function<void()>& scan_begins) {
  const RollingHash hash(geometry.block_size, hash_base);
  OldBlocks blocks(inputs.old_blocks, geometry.block_size, geometry.block_count);
  const OldIndex index(inputs.old_sequence, blocks, hash, geometry.block_size, geometry.block_count);

  // Must come before write_header: for a check text, create() composes header.text in this
  // callback.
  if (scan_begins) scan_begins();
  DiffWriter writer(diff);
  writer.write_header(header);
  const auto new_size = static_cast<std::int64_t>(geometry.new_size);
  WindowReader reader(inputs.new_sequence, new_size, geometry.block_size);
  MatchScan(index, blocks, hash, reader, inputs.new_bytes, writer, geometry.block_size, new_size).run();
  writer.write_trailer(reader.finish_file_crc());
}

}  // namespace morvel
