#pragma once
// The hashes of the check text, taken the cheapest way the inputs and the
// sink allow. The library's own sources can be read from a second thread:
// one then hashes the old and the new file beside the creator's passes, on
// a core the single-threaded creator leaves idle, and the text is written
// into the header at the end (or, where the sink cannot be rewritten, the
// header waits for the thread). Other sources are hashed in the creator's
// own passes: the old file as the index reads it, the new one as the scan
// does, or, where the sink cannot be rewritten, in a pass of its own first.
// The caller makes the check text (or a header) of what it hands out.
#include <cstdint>
#include <memory>
#include <optional>

#include "common/hashing_source.h"
#include "common/workers.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class CheckHashes {
 public:
  // header_can_wait: the sink can be rewritten, so the text may be filled
  // in at the end. beside: a thread may hash both files beside the passes,
  // where each can be read twice (RandomAccessSource::reader_beside); it is
  // started here.
  CheckHashes(RandomAccessSource& old_file, RandomAccessSource& new_file, bool header_can_wait, bool beside);
  ~CheckHashes();
  CheckHashes(const CheckHashes&) = delete;
  CheckHashes& operator=(const CheckHashes&) = delete;

  // The streams the index and the scan are to read the files through.
  ByteSource& old_stream(ByteSource& old_sequence);
  ByteSource& new_stream(ByteSource& new_sequence);
  // Or, for passes that see the bytes where they lie: the hashers to feed
  // every byte of the file with, in order, where the passes must hash it;
  // nothing where it is hashed otherwise. Either these or the streams.
  Hasher* old_hasher();
  Hasher* new_hasher();

  // The hashes for the header as the scan begins (the index has read the
  // old file's whole blocks): final, or zeros where they are filled in at
  // the end (the sizes are final either way).
  CheckText check_at_scan(std::uint64_t old_bytes_indexed);
  // The final hashes where they were not final at the scan, else nothing.
  std::optional<CheckText> check_at_end();

 private:
  RandomAccessSource& old_file_;
  RandomAccessSource& new_file_;
  bool header_can_wait_;
  CheckText check_;
  std::unique_ptr<RandomAccessSource> old_reader_, new_reader_;  // the thread's own
  Beside<CheckText> beside_;
  std::optional<HashingSource> old_hashed_, new_hashed_;
  std::optional<Hasher> old_fed_, new_fed_;
};

}  // namespace morvel_core::detail
