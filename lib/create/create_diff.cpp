// Creating a diff: the old file's blocks are indexed, the new file is
// scanned, and the diff is written from its header to its trailer.
#include <algorithm>
#include <future>
#include <new>
#include <optional>
#include <random>

#include "check/hashing_source.h"
#include "create/diff_maker.h"
#include "create/exact_reads.h"
#include "create/rolling_hash.h"
#include "create/stage_progress.h"
#include "io/zstd_sink.h"
#include "morvel/check.h"
#include "morvel/create.h"
#include "morvel/error.h"
#include "morvel/file_stream.h"
#include "morvel/limits.h"

namespace morvel {

namespace {

// The base of the rolling hash: random unless the caller fixed a seed, so
// that no crafted new file can make many windows look like old blocks.
std::uint64_t hash_base(std::uint64_t seed) {
  if (seed == 0) {
    std::random_device entropy;
    seed = (std::uint64_t{entropy()} << 32) ^ entropy();
  }
  return 256 + seed % (RollingHash::kPrime - 512);
}

// Counts the diff's bytes on their way to the caller's sink.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& sink) : sink_(sink) {}
  void write(const std::uint8_t* data, std::size_t n) override {
    sink_.write(data, n);
    count_ += n;
  }
  void flush() override { sink_.flush(); }
  bool rewritable() const override { return sink_.rewritable(); }
  void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override {
    sink_.rewrite(offset, data, n);
  }
  std::uint64_t count() const { return count_; }

 private:
  ByteSink& sink_;
  std::uint64_t count_ = 0;
};

// Whether the two files may be read at the same time from two threads: the
// library's own sources can, when they are two.
bool can_read_side_by_side(RandomAccessSource& old_file, RandomAccessSource& new_file) {
  const auto ours = [](RandomAccessSource& source) {
    return dynamic_cast<FileSource*>(&source) != nullptr || dynamic_cast<MemorySource*>(&source) != nullptr;
  };
  return &old_file != &new_file && ours(old_file) && ours(new_file);
}

// Hashes the bytes of source from offset to its end into hasher.
void hash_rest(RandomAccessSource& source, std::uint64_t offset, Hasher& hasher) {
  std::uint8_t piece[4096];
  for (std::uint64_t at = offset; at < source.size();) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, source.size() - at));
    source.read_at(piece, n, at);
    hasher.update(piece, n);
    at += n;
  }
}

CreateResult create(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                    const CreateOptions& options) {
  CreateResult result;
  const BlockGeometry geometry = plan_geometry(options, old_file.size(), new_file.size());
  result.geometry = geometry;
  result.allocation_total = allocation_figure(geometry, options.memory_mode);
  DiffHeader header{"", options.day, static_cast<std::uint32_t>(geometry.old_size), geometry.block_size};
  if (options.header_text == HeaderText::own) {
    if (options.text.size() > kMaxTextLength) throw Error(Errc::text_too_long);
    header.text = options.text;
  }

  ExactSequence old_sequence(old_file, FileRole::old_file);
  ExactBlocks old_blocks(old_file, FileRole::old_file);
  ExactSequence new_sequence(new_file, FileRole::new_file);
  ExactBlocks new_bytes(new_file, FileRole::new_file);
  // The diff goes to the caller's sink, counted, and compressed on the way
  // where asked for.
  CountingSink counted(diff);
  std::optional<ZstdSink> compressed;
  if (options.compression_level > 0) {
    compressed.emplace(counted, ZstdSinkOptions{options.compression_level, options.compression_threads, {}});
  }
  ByteSink& out = compressed ? static_cast<ByteSink&>(*compressed) : counted;

  // The check text's hashes come from the passes made anyway: the index
  // reads the old file, the scan the new one. Only a sink that cannot take
  // the new file's hash afterwards (a compressed diff) costs a pass of its
  // own, made before the scan, beside the index where it can be.
  const bool with_check = options.header_text == HeaderText::check;
  const bool fill_in_later = with_check && out.rewritable();
  CheckText check{{}, {}, geometry.new_size};
  std::future<Hash128> new_hash_first;
  if (with_check && !fill_in_later) {
    if (can_read_side_by_side(old_file, new_file)) {
      new_hash_first = std::async(std::launch::async, [&new_bytes] { return hash_of(new_bytes); });
    } else {
      check.new_hash = hash_of(new_bytes);
    }
  }
  HashingSource old_hashed(old_sequence);
  HashingSource new_hashed(new_sequence);
  ByteSource& old_stream = with_check ? static_cast<ByteSource&>(old_hashed) : old_sequence;
  ByteSource& new_stream = fill_in_later ? static_cast<ByteSource&>(new_hashed) : new_sequence;

  // Each stage is announced as it begins: the index reads the old file, the
  // scan the new one.
  StageProgress indexing(options.progress, CreateStage::indexing,
                         std::uint64_t{geometry.block_count} * geometry.block_size);
  StageProgress scanning(options.progress, CreateStage::scanning, geometry.new_size);
  ProgressSource old_reported(old_stream, indexing);
  ProgressSource new_reported(new_stream, scanning);
  indexing.begin();
  make_diff({old_reported, old_blocks, new_reported, new_bytes}, out, geometry, header,
            hash_base(options.hash_seed), [&] {
              indexing.finish();
              if (with_check) {
                // The index read the whole blocks; the bytes behind them count too.
                hash_rest(old_blocks, std::uint64_t{geometry.block_count} * geometry.block_size,
                          old_hashed.hasher());
                check.old_hash = old_hashed.hasher().digest();
                if (new_hash_first.valid()) check.new_hash = new_hash_first.get();
                header.text = compose_check_text(check);
              }
              scanning.begin();
            });
  scanning.finish();
  if (fill_in_later) {
    check.new_hash = new_hashed.hasher().digest();
    header.text = compose_check_text(check);
    out.rewrite(kTextOffset, reinterpret_cast<const std::uint8_t*>(header.text.data()), header.text.size());
  }
  if (compressed) compressed->finish();
  counted.flush();
  result.text = header.text;
  result.diff_size = counted.count();
  return result;
}

}  // namespace

CreateResult create_diff(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                         const CreateOptions& options) {
  try {
    return create(old_file, new_file, diff, options);
  } catch (const std::bad_alloc&) {
    throw Error(Errc::out_of_memory);
  }
}

}  // namespace morvel
