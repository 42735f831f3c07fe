#pragma once
// A diff as the applier reads it: its plain bytes, whether the file holds
// them as they are or compressed into one zstd frame. A diff whose first
// four bytes are a zstd frame's magic number, or a skippable frame's other
// than the second form's, is taken as compressed (the latter to be refused
// as damaged); any other, the second form too, is read as it lies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "io/zstd_source.h"
#include "morvel/stream.h"

namespace morvel {

class DiffInput {
 public:
  // Reads source from its start: nothing may have been read from it yet.
  // Where source offers random access too (FileSource, MemorySource) the
  // first bytes are peeked at with read_at, and a plain diff's stream is
  // source itself, so that the sinks' fast paths for it stay open; else
  // they are read and given back first. max_content_size bounds the
  // declared size of a compressed diff (see ZstdSource, whose errors the
  // constructor throws).
  explicit DiffInput(ByteSource& source, std::uint64_t max_content_size = std::numeric_limits<std::uint64_t>::max());
  DiffInput(const DiffInput&) = delete;
  DiffInput& operator=(const DiffInput&) = delete;

  // The plain diff, from its start.
  ByteSource& stream() { return *stream_; }
  bool compressed() const { return zstd_.has_value(); }

 private:
  // The bytes read to look at, then the rest of the source.
  class Prefixed final : public ByteSource {
   public:
    // rest_ended: the source ended within the bytes read to look at.
    Prefixed(ByteSource& rest, const std::uint8_t* bytes, std::size_t n, bool rest_ended);
    std::size_t read(std::uint8_t* destination, std::size_t n) override;
    std::optional<std::uint64_t> bytes_left() const override;

   private:
    ByteSource& rest_;
    std::array<std::uint8_t, 4> bytes_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool rest_ended_ = false;
  };

  std::optional<Prefixed> prefixed_;
  std::optional<ZstdSource> zstd_;
  ByteSource* stream_ = nullptr;
};

}  // namespace morvel
