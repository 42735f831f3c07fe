#pragma once
// The creator's core for a settled geometry: indexes the old file's blocks,
// scans the new file and writes the whole diff (header, records, trailer).
// The same inputs give the same diff whatever hash base is chosen.
#include <cstdint>
#include <functional>

#include "morvel/create.h"
#include "morvel/diff_header.h"
#include "morvel/stream.h"

namespace morvel {

struct DiffInputs {
  ByteSource& old_sequence;        // the old file from its start
  RandomAccessSource& old_blocks;  // blocks are read back from here
  ByteSource& new_sequence;        // the new file from its start
  RandomAccessSource& new_bytes;   // literal bytes are taken from here
};

// Every input delivers all that is asked of it or throws. hash_base: any
// value from 2 to RollingHash::kPrime - 2.
// scan_begins, where given, is called once the index is built and before
// anything is written; it may still change the header.
void make_diff(const DiffInputs& inputs, ByteSink& diff, const BlockGeometry& geometry, DiffHeader& header,
               std::uint64_t hash_base, const std::function<void()>& scan_begins = {});

}  // namespace morvel
