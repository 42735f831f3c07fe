// Creating a diff: the old file's blocks are indexed, the new file is
// scanned, and the diff is written from its header to its trailer.
#include <new>
#include <optional>
#include <random>

#include "common/guarded.h"
#include "common/stage_progress.h"
#include "form2/create_form2.h"
#include "io/check_hashes.h"
#include "io/zstd_sink.h"
#include "morvel_core/check.h"
#include "morvel_core/create.h"
#include "morvel_core/day_number.h"
#include "morvel_core/error.h"
#include "morvel_core/limits.h"
#include "plain/diff_writer.h"
#include "plain/exact_reads.h"
#include "plain/match_scan.h"
#include "plain/old_blocks.h"
#include "plain/old_index.h"
#include "plain/rolling_hash.h"
#include "plain/window_reader.h"

namespace morvel_core {

namespace {

// The base of the rolling hash: random unless the caller fixed a seed, so
// that no crafted new file can make many windows look like old blocks.
std::uint64_t hash_base(std::uint64_t seed) {
  if (seed == 0) {
    std::random_device entropy;
    seed = (std::uint64_t{entropy()} << 32) ^ entropy();
  }
  return 256 + seed % (detail::RollingHash::kPrime - 512);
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

CreateResult create(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                    const CreateOptions& options) {
  CreateResult result;
  // A day outside the year would be stored as it is, and put the diff out of
  // its place in every chain.
  if (!is_day_number(options.day)) throw Error(Errc::bad_argument);
  // A signature is carried by the check text alone.
  if (options.signing_key && options.header_text != HeaderText::check) throw Error(Errc::bad_argument);
  const BlockGeometry geometry = plan_geometry(options, old_file.size(), new_file.size());
  result.geometry = geometry;
  DiffHeader header{"", options.day, static_cast<std::uint32_t>(geometry.old_size), geometry.block_size};
  if (options.header_text == HeaderText::own) {
    if (options.text.size() > kMaxTextLength) throw Error(Errc::text_too_long);
    // Appliers would refuse the diff as damaged.
    if (claims_check_text(options.text)) {
      const std::optional<CheckText> check = parse_check_text(options.text);
      if (!check || check->new_size >= static_cast<std::uint64_t>(kFileSizeLimit)) throw Error(Errc::bad_check_text);
    }
    header.text = options.text;
  }

  detail::ExactSequence old_sequence(old_file, FileRole::old_file);
  detail::ExactBlocks old_blocks(old_file, FileRole::old_file);
  detail::ExactSequence new_sequence(new_file, FileRole::new_file);
  detail::ExactBlocks new_bytes(new_file, FileRole::new_file);
  // The diff goes to the caller's sink, counted, and compressed on the way
  // where asked for.
  CountingSink counted(diff);
  std::optional<detail::ZstdSink> compressed;
  if (options.compression_level > 0) {
    compressed.emplace(counted, detail::ZstdSinkOptions{options.compression_level, options.workers, {}});
  }
  ByteSink& out = compressed ? static_cast<ByteSink&>(*compressed) : counted;

  std::optional<detail::CheckHashes> hashes;
  if (options.header_text == HeaderText::check) {
    detail::CheckHashes::Compose compose = compose_check_text;
    if (options.signing_key) {
      compose = [&options](const CheckText& check) {
        return compose_signed_check_text(check, options.day, *options.signing_key);
      };
    }
    hashes.emplace(old_file, new_file, out.rewritable(), detail::allows_threads(options.workers), std::move(compose));
  }
  ByteSource& old_stream = hashes ? hashes->old_stream(old_sequence) : old_sequence;
  ByteSource& new_stream = hashes ? hashes->new_stream(new_sequence) : new_sequence;

  // Each stage is announced as it begins: the index reads the old file, the
  // scan the new one.
  detail::StageProgress indexing(options.progress, CreateStage::indexing,
                                 std::uint64_t{geometry.block_count} * geometry.block_size);
  detail::StageProgress scanning(options.progress, CreateStage::scanning, geometry.new_size);
  detail::ProgressSource old_reported(old_stream, indexing);
  detail::ProgressSource new_reported(new_stream, scanning);

  // The index of the old file's blocks, from one pass over it.
  indexing.begin();
  const detail::RollingHash hash(geometry.block_size, hash_base(options.hash_seed));
  detail::OldBlocks blocks(old_blocks, geometry.block_size, geometry.block_count);
  const detail::OldIndex index(old_reported, blocks, hash, geometry.block_size, geometry.block_count);
  indexing.finish();

  // The header, with a check text as far as it is known once the old file
  // has been read.
  if (hashes) header.text = hashes->text_at_scan(std::uint64_t{geometry.block_count} * geometry.block_size);
  detail::DiffWriter writer(out);
  writer.write_header(header);

  // The scan of the new file, then the trailer with its file CRC.
  scanning.begin();
  const auto new_size = static_cast<std::int64_t>(geometry.new_size);
  detail::WindowReader reader(new_reported, new_size, geometry.block_size);
  detail::MatchScan(index, blocks, hash, reader, new_bytes, writer, geometry.block_size, new_size).run();
  writer.write_trailer(reader.finish_file_crc());
  scanning.finish();
  if (const std::optional<std::string> text = hashes ? hashes->text_at_end() : std::nullopt) {
    header.text = *text;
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
  return detail::guarded([&] {
    // Day 0 stands for today's, taken as the call begins.
    std::optional<CreateOptions> dated;
    if (options.day == 0) {
      dated.emplace(options);
      dated->day = today_day_number();
    }
    const CreateOptions& used = dated ? *dated : options;
    if (used.form == DiffForm::second) return detail::create_form2(old_file, new_file, diff, used);
    return create(old_file, new_file, diff, used);
  });
}

}  // namespace morvel_core
