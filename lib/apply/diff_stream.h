#pragma once
// A diff as the applier reads it: the header, then records for as long as
// more than the four bytes of a trailer are left, then the trailer from
// where the records ended. A record's fields and bytes are read wherever
// they lie, into the last four bytes too: such a diff then has no whole
// trailer left and fails. Where the source does not tell its length, the
// stream reads ahead to tell whether more than four bytes are left.
#include <cstdint>
#include <memory>
#include <optional>

#include "morvel/stream.h"

namespace morvel {

class DiffStream final : public ByteSource {
 public:
  explicit DiffStream(ByteSource& source);

  std::size_t read(std::uint8_t* destination, std::size_t n) override;
  // Whether no more than a trailer's four bytes are left: the records end.
  bool at_trailer();
  // Four bytes from where the records ended; nothing when fewer are left.
  std::optional<std::uint32_t> read_trailer();

  // Moves up to n bytes (a literal's) to sink, through sink's own copy where
  // it offers one and copy_allowed is set; returns how many moved, fewer
  // only when the diff ends first.
  std::uint64_t move_to(ByteSink& sink, std::uint64_t n, bool copy_allowed);

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  std::size_t buffered() const { return end_ - begin_; }
  // Reads more from the source after what is buffered; false at its end.
  bool refill();
  // Buffers at least n bytes where the diff has them; false when it has not.
  bool buffer_at_least(std::size_t n);

  ByteSource& source_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool source_ended_ = false;
  std::uint64_t position_ = 0;           // bytes delivered so far
  std::optional<std::uint64_t> length_;  // the whole diff's, where known
};

}  // namespace morvel
