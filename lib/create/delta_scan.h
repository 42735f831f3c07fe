#pragma once
// The scan of the second form's creator. It walks the new file once and
// describes it as stretches that stand where old bytes stood (stored as
// their differences from those, mostly zeros) and stretches of extra bytes:
//
// - from where the last stretch ended, it expects the old bytes that follow
//   there (the predicted place), and takes them up again wherever 8 bytes in
//   a row agree;
// - elsewhere, the new file's anchors (see AnchorIndex) point to old content
//   found anywhere;
// - every match is extended byte by byte, backwards and forwards, for as
//   long as agreeing bytes outweigh the others (a score of +1 for a byte that
//   agrees and -1 for one that does not, ended where it falls `slack` below
//   its best), so that a few changed bytes inside a page cost their
//   differences only;
// - the bytes between matches are coded against the old bytes at the
//   predicted place where enough of them agree, and stored as they are
//   otherwise.
#include <cstdint>

#include "create/anchor_index.h"
#include "create/new_window.h"
#include "create/old_pages.h"
#include "form2/form2_chunks.h"

namespace morvel {

struct ScanTuning {
  // Bytes between matches: 0 always extra, 1 against the predicted place
  // where at least one in `agree_ratio` agrees, 2 against it wherever the
  // old file has bytes there.
  int literal_mode = 1;
  unsigned agree_ratio = 8;
  // How far below its best the extension's score may fall.
  int slack = 64;
  // Whether the predicted place is tried at every byte between matches.
  bool resume = true;
  // For how many bytes after a match the predicted place is also tried
  // shifted by up to 16 bytes either way.
  std::uint64_t local_span = 128;
  // Only a match this long moves the predicted place.
  std::uint64_t predict_after = 32;
};

class DeltaScan {
 public:
  DeltaScan(const AnchorIndex& index, OldPages& old_file, NewWindow& new_file, ChunkWriter& writer,
            const ScanTuning& tuning = {});

  // Writes every instruction, in the order that rebuilds the new file.
  void run();

 private:
  struct Match {
    std::uint64_t new_at = 0;
    std::uint64_t old_at = 0;
  };

  // Looks for a match from from on; false when none is left.
  bool search(std::uint64_t from, Match& match);
  // How many bytes before the match agree well enough to belong to it.
  std::uint64_t extend_backward(const Match& match, std::uint64_t limit);
  // Extends the match forwards and emits it; returns where it ends.
  std::uint64_t extend_and_emit(const Match& match);
  void emit_literal(std::uint64_t from, std::uint64_t to);
  void emit_added(std::uint64_t new_at, std::uint64_t old_at, std::uint64_t n);
  void emit_extra(std::uint64_t from, std::uint64_t to);
  std::uint64_t agreeing(std::uint64_t new_at, std::uint64_t old_at, std::uint64_t n);
  void seek_to(std::uint64_t old_at);
  bool old_bytes_equal(std::uint64_t old_at, const std::uint8_t* bytes, std::size_t n);

  const AnchorIndex& index_;
  OldPages& old_;
  NewWindow& new_;
  ChunkWriter& writer_;
  ScanTuning tuning_;
  std::uint64_t old_size_;
  std::uint64_t new_size_;
  std::uint64_t pending_ = 0;   // first new byte not yet emitted
  std::uint64_t cursor_ = 0;    // the old cursor as the instructions so far leave it
  std::int64_t predicted_ = 0;  // old offset minus new offset where the last match ended
};

}  // namespace morvel
