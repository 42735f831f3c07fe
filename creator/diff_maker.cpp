/*
 * Makes a diff in two passes: the old file's blocks are read through once to build the index, then
 * the new file is scanned against it while header, records and trailer go to the sink in that
 * order.
 */
#include "creator/diff_maker.h"

#include "creator/match_scan.h"
#include "creator/old_blocks.h"
#include "creator/old_index.h"
#include "creator/rolling_hash.h"
#include "creator/window_reader.h"
#include "format/diff_writer.h"

namespace mo {

void make_diff(const DiffInputs& inputs, ByteSink& diff, const BlockGeometry& geometry, std::uint16_t day,
               std::uint64_t hash_base, Console& console) {
  // Progress is on the console before the work it announces.
  console.write("\n Erstelle CRCs der alten Datei...\n");
  console.flush();
  const RollingHash hash(geometry.block_size, hash_base);
  // Blocks are read back from the old file whichever memory mode was asked for, so in_memory() is
  // false here.
  OldBlocks blocks(inputs.old_blocks, geometry.block_size);
  const OldIndex index(inputs.old_sequence, blocks, hash, geometry.block_size, geometry.block_count);

  console.write(" Berechne Unterschiede...\n");
  console.flush();
  DiffWriter writer(diff);
  writer.write_header(day, static_cast<std::uint32_t>(geometry.old_size), geometry.block_size);
  WindowReader reader(inputs.new_sequence, geometry.new_size, geometry.block_size);
  MatchScan(index, blocks, hash, reader, inputs.new_bytes, writer, geometry.block_size, geometry.new_size).run();
  writer.write_trailer(reader.finish_file_crc());
}

}  // namespace mo
