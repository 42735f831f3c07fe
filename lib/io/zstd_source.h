#pragma once
// A source that decompresses one zstd frame from an inner source as it is
// read: a compressed diff. The inner source holds that frame and nothing
// else; whatever is wrong with it throws Error(damaged_diff, diff): an error
// of the decoder, a checksum that does not match, a frame that ends early or
// goes on past its declared size, a window above 2^kZstdWindowLogMax, a
// declared size above the caller's bound, and anything before or after the
// frame (skippable frames, further frames, other bytes). A frame of declared
// size is checked to its end by the time its last byte is delivered (an
// empty one by the constructor), so that a reader that stops at bytes_left()
// has read a frame that passed. Memory stays bounded by the window: about
// 8.5 MiB.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "morvel_core/stream.h"

struct ZSTD_DCtx_s;

namespace morvel_core::detail {

class ZstdSource final : public ByteSource {
 public:
  // Reads the frame's header from inner at once; throws Error(damaged_diff)
  // when inner does not begin with a frame whose declared size (if any) is
  // at most max_content_size.
  explicit ZstdSource(ByteSource& inner, std::uint64_t max_content_size = std::numeric_limits<std::uint64_t>::max());
  ~ZstdSource() override;
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  std::size_t read(std::uint8_t* destination, std::size_t n) override;
  // The declared size less what was delivered, where the frame declares it.
  std::optional<std::uint64_t> bytes_left() const override;

 private:
  struct ContextFree {
    void operator()(ZSTD_DCtx_s* context) const noexcept;
  };

  // Reads more of inner into the empty input buffer.
  void refill();
  // Decodes into the n bytes at destination until they are full or the
  // frame ends; returns how many it filled.
  std::size_t decode(std::uint8_t* destination, std::size_t n);
  // Called where the decoder reports the frame's end.
  void end_frame();
  // At the declared end: decodes the rest of the frame (its checksum) and
  // checks that nothing follows.
  void check_rest();
  [[noreturn]] static void damaged();

  ByteSource& inner_;
  std::unique_ptr<ZSTD_DCtx_s, ContextFree> context_;
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t input_begin_ = 0;
  std::size_t input_end_ = 0;
  bool inner_ended_ = false;
  std::optional<std::uint64_t> content_size_;
  std::uint64_t delivered_ = 0;
  bool frame_ended_ = false;
};

}  // namespace morvel_core::detail
