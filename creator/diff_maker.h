#pragma once
// The creator's core, free of files and options: indexes the old file's
// blocks, scans the new file and writes the whole diff (header, records,
// trailer). The same inputs give the same diff whatever hash base is chosen.
#include <cstdint>

#include "creator/block_geometry.h"
#include "format/byte_stream.h"
#include "platform/console.h"

namespace mo {

struct DiffInputs {
  ByteSource& old_sequence;      // the old file from its start
  RandomAccessSource& old_blocks;  // disk mode reads blocks back from here
  ByteSource& new_sequence;      // the new file from its start
  RandomAccessSource& new_bytes;   // literal bytes are taken from here
};

// Prints the index and scan progress lines.
void make_diff(const DiffInputs& inputs, ByteSink& diff, const BlockGeometry& geometry, std::uint16_t day,
               std::uint64_t hash_base, Console& console);

}  // namespace mo
