// Creating a diff: the old file's blocks are indexed, the new file is
// scanned, and the diff is written from its header to its trailer.
#include <new>
#include <random>

#include "create/diff_maker.h"
#include "create/exact_reads.h"
#include "create/rolling_hash.h"
#include "create/stage_progress.h"
#include "morvel/create.h"
#include "morvel/error.h"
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
  std::uint64_t count() const { return count_; }

 private:
  ByteSink& sink_;
  std::uint64_t count_ = 0;
};

CreateResult create(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                    const CreateOptions& options) {
  CreateResult result;
  const BlockGeometry geometry = plan_geometry(options, old_file.size(), new_file.size());
  result.geometry = geometry;
  result.allocation_total = allocation_figure(geometry, options.memory_mode);
  const DiffHeader header{options.text, options.day, static_cast<std::uint32_t>(geometry.old_size),
                          geometry.block_size};
  if (header.text.size() > kMaxTextLength) throw Error(Errc::text_too_long);

  // Each stage is announced as it begins: the index reads the old file, the
  // scan the new one.
  StageProgress indexing(options.progress, CreateStage::indexing,
                         std::uint64_t{geometry.block_count} * geometry.block_size);
  StageProgress scanning(options.progress, CreateStage::scanning, geometry.new_size);
  ExactSequence old_sequence(old_file, FileRole::old_file);
  ProgressSource old_reported(old_sequence, indexing);
  ExactBlocks old_blocks(old_file, FileRole::old_file);
  ExactSequence new_sequence(new_file, FileRole::new_file);
  ProgressSource new_reported(new_sequence, scanning);
  ExactBlocks new_bytes(new_file, FileRole::new_file);
  CountingSink counted(diff);
  indexing.begin();
  make_diff({old_reported, old_blocks, new_reported, new_bytes}, counted, geometry, header,
            hash_base(options.hash_seed), [&] {
              indexing.finish();
              scanning.begin();
            });
  scanning.finish();
  counted.flush();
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
