#pragma once
// A sink that compresses everything written to it into one zstd frame,
// written on to an inner sink as it goes: for compressed diffs. The frame
// carries a checksum of its content, its content size where the caller
// pledged one, and a window of at most 2^kZstdWindowLogMax bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "morvel_core/stream.h"

struct ZSTD_CCtx_s;

namespace morvel_core::detail {

struct ZstdSinkOptions {
  // 1 (fastest) to 19 (smallest); others are taken as the nearest of them.
  int level = 3;
  // Threads that compress beside the caller's, each on its own piece of the
  // data (0: the caller's thread compresses). Nothing: one per online core.
  std::optional<unsigned> workers;
  // The number of bytes that will be written, where known; the frame then
  // says so, and finish() fails unless exactly these came.
  std::optional<std::uint64_t> content_size;
};

// One worker per online core.
unsigned default_zstd_workers();

class ZstdSink final : public ByteSink {
 public:
  // Throws Error(out_of_memory) when libzstd cannot set itself up.
  explicit ZstdSink(ByteSink& inner, const ZstdSinkOptions& options = {});
  // Leaves the frame unfinished where finish() was not called.
  ~ZstdSink() override;
  ZstdSink(const ZstdSink&) = delete;
  ZstdSink& operator=(const ZstdSink&) = delete;

  // Failures of libzstd throw Error(io_error, diff), or out_of_memory;
  // writing after finish() is such a failure.
  void write(const std::uint8_t* data, std::size_t n) override;
  // Everything written so far reaches the inner sink, in blocks that can be
  // decoded already; the frame goes on.
  void flush() override;
  // Ends the frame (its checksum last) and flushes the inner sink. Later
  // calls do nothing.
  void finish();

  // Bytes of the frame written to the inner sink so far.
  std::uint64_t compressed_size() const { return compressed_size_; }
  // The worker threads in use: the option, or 0 where libzstd has none.
  unsigned workers() const { return workers_; }

 private:
  struct ContextFree {
    void operator()(ZSTD_CCtx_s* context) const noexcept;
  };

  // Compresses data with the directive of libzstd's (continue, flush or end)
  // until libzstd has taken all of it and, for flush and end, given back all.
  void compress(const std::uint8_t* data, std::size_t n, int directive);
  void compress_staged();
  void write_out();

  ByteSink& inner_;
  std::unique_ptr<ZSTD_CCtx_s, ContextFree> context_;
  // Small writes gather here, so that libzstd (with workers: its locks) is
  // called once per piece rather than once per record.
  std::unique_ptr<std::uint8_t[]> stage_;
  std::size_t staged_ = 0;
  std::unique_ptr<std::uint8_t[]> output_;
  std::size_t output_used_ = 0;
  std::uint64_t compressed_size_ = 0;
  unsigned workers_ = 0;
  bool finished_ = false;
};

}  // namespace morvel_core::detail
