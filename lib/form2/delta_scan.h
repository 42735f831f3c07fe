#pragma once
// The scan of the second form's creator. It walks the new file once and
// describes it as stretches that stand where old bytes stood (stored as
// their differences from those, mostly zeros) and stretches of extra bytes:
//
// - from where the last stretch ended, it expects the old bytes that follow
//   there (the predicted place), and takes them up again wherever 8 bytes in
//   a row agree; close after the end, also where 24 bytes agree up to 16
//   bytes either side of it (a record that grew or shrank a little);
// - elsewhere, the new file's anchors (see AnchorIndex) point to old content
//   found anywhere: of the two places a bucket holds, the one that agrees
//   further, else the one nearer the predicted place (a file's own old
//   version rather than a twin), one far from it only where 32 bytes agree
//   (else a common phrase would cost a jump for every few bytes it saves);
// - every match is extended byte by byte, backwards and forwards, for as
//   long as agreeing bytes outweigh the others (a score of +1 for a byte that
//   agrees and -1 for one that does not, ended where it falls far enough
//   below its best), so that a few changed bytes inside a page cost their
//   differences only;
// - the bytes between matches are stored as they are: coding them against
//   the old bytes at the predicted place, where the extension has already
//   taken every stretch in which enough of them agree, made the diffs of
//   every case studied larger, not smaller. The chunk writer codes them
//   against the old bytes around them instead (a reference), which zstd
//   searches as a whole.
#include <cstdint>

#include "form2/anchor_index.h"
#include "form2/form2_chunks.h"
#include "form2/new_window.h"
#include "form2/old_pages.h"

namespace morvel_core::detail {

class DeltaScan {
 public:
  DeltaScan(const AnchorIndex& index, OldPages& old_file, NewWindow& new_file, ChunkWriter& writer);

  // Writes every instruction, in the order that rebuilds the new file.
  void run();

 private:
  struct Match {
    std::uint64_t new_at = 0;
    std::uint64_t old_at = 0;
    bool near = false;  // found a few bytes off the predicted place
  };

  // Looks for a match from from on; false when none is left.
  bool search(std::uint64_t from, Match& match);
  // Looks for a match a few bytes off the predicted place, close after from.
  bool search_shifted(std::uint64_t from, Match& match);
  // The n old bytes from old_at, where the file has them all.
  bool read_old(std::uint64_t old_at, std::uint8_t* bytes, std::size_t n);
  // How many bytes before the match agree well enough to belong to it.
  std::uint64_t extend_backward(const Match& match, std::uint64_t limit);
  // Extends the match forwards and emits it; returns where it ends.
  std::uint64_t extend_and_emit(const Match& match);
  void emit_literal(std::uint64_t from, std::uint64_t to);
  void emit_added(std::uint64_t new_at, std::uint64_t old_at, std::uint64_t n);
  void emit_extra(std::uint64_t from, std::uint64_t to);
  void seek_to(std::uint64_t old_at);

  const AnchorIndex& index_;
  OldPages& old_;
  NewWindow& new_;
  ChunkWriter& writer_;
  std::uint64_t old_size_;
  std::uint64_t new_size_;
  std::uint64_t pending_ = 0;   // first new byte not yet emitted
  std::uint64_t cursor_ = 0;    // the old cursor as the instructions so far leave it
  std::int64_t predicted_ = 0;  // old offset minus new offset where the last match ended
};

}  // namespace morvel_core::detail
