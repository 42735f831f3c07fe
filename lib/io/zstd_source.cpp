#include "io/zstd_source.h"

#include <zstd.h>
#include <zstd_errors.h>

#include "io/zstd_frame.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

// libzstd's largest block: its recommended input size.
constexpr std::size_t kInputSize = std::size_t{1} << 17;
// The longest frame header: enough to know the frame's declared size.
constexpr std::size_t kLongestHeader = 18;

}  // namespace

void ZstdSource::ContextFree::operator()(ZSTD_DCtx_s* context) const noexcept { ZSTD_freeDCtx(context); }

void ZstdSource::damaged() { throw Error(Errc::damaged_diff, FileRole::diff); }

ZstdSource::ZstdSource(ByteSource& inner, std::uint64_t max_content_size)
    : inner_(inner), context_(ZSTD_createDCtx()), input_(new std::uint8_t[kInputSize]) {
  if (!context_ || ZSTD_isError(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
    throw Error(Errc::out_of_memory);
  }
  while (input_end_ < kLongestHeader && !inner_ended_) {
    const std::size_t got = inner_.read(input_.get() + input_end_, kInputSize - input_end_);
    inner_ended_ = got == 0;
    input_end_ += got;
  }
  // Checked here, as libzstd would pass over a skippable frame.
  if (!starts_zstd_frame(input_.get(), input_end_)) damaged();
  const unsigned long long size = ZSTD_getFrameContentSize(input_.get(), input_end_);
  if (size == ZSTD_CONTENTSIZE_ERROR) damaged();
  // The window, checked here as well as by libzstd, which decodes a small
  // frame in one pass, window or not, when it lies in the buffer whole: the
  // verdict then depends on nothing but the frame. A single segment's window
  // is its declared size; else the descriptor after the header's first byte
  // gives it as a power of two and eighths of it.
  const bool single_segment = (input_[4] & 0x20) != 0;
  const int log = 10 + (input_[5] >> 3);
  const std::uint64_t window = single_segment ? size : (std::uint64_t{8} + (input_[5] & 7)) << (log - 3);
  if (window > std::uint64_t{1} << kZstdWindowLogMax) damaged();
  if (size != ZSTD_CONTENTSIZE_UNKNOWN) {
    if (size > max_content_size) damaged();
    content_size_ = size;
    // Nothing to deliver: a reader may never call read().
    if (size == 0) check_rest();
  }
}

ZstdSource::~ZstdSource() = default;

std::optional<std::uint64_t> ZstdSource::bytes_left() const {
  if (!content_size_) return std::nullopt;
  return *content_size_ - delivered_;
}

std::size_t ZstdSource::read(std::uint8_t* destination, std::size_t n) {
  if (frame_ended_ || n == 0) return 0;
  const std::size_t got = decode(destination, n);
  delivered_ += got;
  if (content_size_) {
    if (delivered_ > *content_size_ || (frame_ended_ && delivered_ != *content_size_)) damaged();
    // A reader that stops at the declared end must not miss what follows.
    if (delivered_ == *content_size_) check_rest();
  }
  return got;
}

void ZstdSource::check_rest() {
  std::uint8_t beyond;
  if (!frame_ended_ && decode(&beyond, 1) > 0) damaged();
}

std::size_t ZstdSource::decode(std::uint8_t* destination, std::size_t n) {
  ZSTD_outBuffer output{destination, n, 0};
  while (output.pos < output.size && !frame_ended_) {
    if (input_begin_ == input_end_ && !inner_ended_) refill();
    ZSTD_inBuffer input{input_.get(), input_end_, input_begin_};
    const std::size_t output_before = output.pos;
    const std::size_t result = ZSTD_decompressStream(context_.get(), &output, &input);
    const bool consumed = input.pos > input_begin_;
    input_begin_ = input.pos;
    if (ZSTD_isError(result)) {
      if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw Error(Errc::out_of_memory);
      damaged();
    }
    if (result == 0) {
      end_frame();
    } else if (!consumed && output.pos == output_before && input_begin_ == input_end_ && inner_ended_) {
      damaged();  // the decoder wants more than there is: the frame is cut short
    }
  }
  return output.pos;
}

void ZstdSource::refill() {
  input_begin_ = 0;
  input_end_ = inner_.read(input_.get(), kInputSize);
  inner_ended_ = input_end_ == 0;
}

void ZstdSource::end_frame() {
  frame_ended_ = true;
  // The frame must be all there is.
  if (input_begin_ < input_end_) damaged();
  std::uint8_t byte;
  if (!inner_ended_ && inner_.read(&byte, 1) > 0) damaged();
  inner_ended_ = true;
}

}  // namespace morvel_core::detail
