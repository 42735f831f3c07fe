#include "io/zstd_sink.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "io/zstd_frame.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

// A block of libzstd's (its recommended input and output sizes): writes
// gather into one, and the frame leaves in pieces of one.
constexpr std::size_t kStageSize = std::size_t{1} << 17;
const std::size_t kOutputSize = ZSTD_CStreamOutSize();

constexpr int kLowestLevel = 1;
// Up to 19 libzstd's windows stay within kZstdWindowLogMax (the tests check
// every level); above it they reach 2^27.
constexpr int kHighestLevel = 19;

[[noreturn]] void fail(std::size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation) throw Error(Errc::out_of_memory);
  throw Error(Errc::io_error, FileRole::diff);
}

std::size_t checked(std::size_t code) {
  if (ZSTD_isError(code)) fail(code);
  return code;
}

}  // namespace

unsigned default_zstd_workers() { return std::max(1u, std::thread::hardware_concurrency()); }

void ZstdSink::ContextFree::operator()(ZSTD_CCtx_s* context) const noexcept { ZSTD_freeCCtx(context); }

ZstdSink::ZstdSink(ByteSink& inner, const ZstdSinkOptions& options)
    : inner_(inner),
      context_(ZSTD_createCCtx()),
      stage_(new std::uint8_t[kStageSize]),
      output_(new std::uint8_t[kOutputSize]) {
  if (!context_) throw Error(Errc::out_of_memory);
  ZSTD_CCtx* context = context_.get();
  checked(
      ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, std::clamp(options.level, kLowestLevel, kHighestLevel)));
  checked(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1));
  if (options.content_size) checked(ZSTD_CCtx_setPledgedSrcSize(context, *options.content_size));
  // A libzstd built without threads has no workers to give: the caller's
  // thread then compresses, into the same frame.
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  const unsigned most = ZSTD_isError(bounds.error) ? 0 : static_cast<unsigned>(std::max(bounds.upperBound, 0));
  workers_ = std::min(options.workers.value_or(default_zstd_workers()), most);
  if (workers_ > 0 && ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, static_cast<int>(workers_)))) {
    workers_ = 0;
  }
}

ZstdSink::~ZstdSink() = default;

void ZstdSink::write(const std::uint8_t* data, std::size_t n) {
  if (finished_) throw Error(Errc::io_error, FileRole::diff);
  if (n <= kStageSize - staged_) {
    if (n > 0) std::memcpy(stage_.get() + staged_, data, n);
    staged_ += n;
    if (staged_ == kStageSize) compress_staged();
    return;
  }
  compress_staged();
  if (n < kStageSize) {
    std::memcpy(stage_.get(), data, n);
    staged_ = n;
    return;
  }
  compress(data, n, ZSTD_e_continue);
}

void ZstdSink::flush() {
  if (finished_) return;
  compress_staged();
  compress(nullptr, 0, ZSTD_e_flush);
  write_out();
  inner_.flush();
}

void ZstdSink::finish() {
  if (finished_) return;
  const std::size_t staged = staged_;
  staged_ = 0;
  compress(stage_.get(), staged, ZSTD_e_end);
  write_out();
  finished_ = true;
  inner_.flush();
}

void ZstdSink::compress_staged() {
  if (staged_ == 0) return;
  const std::size_t staged = staged_;
  staged_ = 0;
  compress(stage_.get(), staged, ZSTD_e_continue);
}

void ZstdSink::compress(const std::uint8_t* data, std::size_t n, int directive) {
  const auto how = static_cast<ZSTD_EndDirective>(directive);
  ZSTD_inBuffer input{data, n, 0};
  for (;;) {
    ZSTD_outBuffer output{output_.get(), kOutputSize, output_used_};
    const std::size_t left = checked(ZSTD_compressStream2(context_.get(), &output, &input, how));
    output_used_ = output.pos;
    if (output_used_ == kOutputSize) write_out();
    // Continuing, libzstd keeps what it has not written yet; flushing and
    // ending, it is done when nothing is left.
    if (how == ZSTD_e_continue ? input.pos == input.size : left == 0) return;
  }
}

void ZstdSink::write_out() {
  if (output_used_ == 0) return;
  inner_.write(output_.get(), output_used_);
  compressed_size_ += output_used_;
  output_used_ = 0;
}

}  // namespace morvel_core::detail
