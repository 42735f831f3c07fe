#pragma once
// The hashes of the check text, taken the cheapest way the inputs and the
// sink allow. The library's own sources can be read from a second thread:
// one then hashes the old and the new file beside the creator's passes, on
// a core the single-threaded creator leaves idle, and the text is written
// into the header at the end (or, where the sink cannot be rewritten, the
// header waits for the thread). Other sources are hashed in the creator's
// own passes: the old file as the index reads it, the new one as the scan
// does, or, where the sink cannot be rewritten, in a pass of its own first.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
  // compose makes the text of the hashes (the check text, signed or not);
  // texts of the same file sizes are of the same length.
  using Compose = std::function<std::string(const CheckText&)>;
  CheckHashes(RandomAccessSource& old_file, RandomAccessSource& new_file, bool header_can_wait, bool beside,
              Compose compose = compose_check_text);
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

  // The text for the header as the scan begins (the index has read the old
  // file's whole blocks): final, or of final length where it is filled in
  // at the end.
  std::string text_at_scan(std::uint64_t old_bytes_indexed);
  // The final text where it was not final at the scan, else nothing.
  std::optional<std::string> text_at_end();

 private:
  RandomAccessSource& old_file_;
  RandomAccessSource& new_file_;
  bool header_can_wait_;
  Compose compose_;
  CheckText check_;
  std::unique_ptr<RandomAccessSource> old_reader_, new_reader_;  // the thread's own
  Beside<CheckText> beside_;
  std::optional<HashingSource> old_hashed_, new_hashed_;
  std::optional<Hasher> old_fed_, new_fed_;
};

}  // namespace morvel_core::detail
