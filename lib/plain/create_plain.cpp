#include "plain/create_plain.h"

#include <optional>
#include <random>

#include "common/stage_progress.h"
#include "io/check_hashes.h"
#include "io/counting_sink.h"
#include "io/zstd_sink.h"
#include "morvel_core/check.h"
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

namespace morvel_core::detail {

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

// The header's text of the check's hashes, signed where asked for.
std::string text_of(const CheckText& check, const CreateOptions& options) {
  if (options.signing_key) return compose_signed_check_text(check, options.day, *options.signing_key);
  return compose_check_text(check);
}

}  // namespace

CreateResult create_plain(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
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

  ExactSequence old_sequence(old_file, FileRole::old_file);
  ExactBlocks old_blocks(old_file, FileRole::old_file);
  ExactSequence new_sequence(new_file, FileRole::new_file);
  ExactBlocks new_bytes(new_file, FileRole::new_file);
  // The diff goes to the caller's sink, counted, and compressed on the way
  // where asked for.
  CountingSink counted(diff);
  std::optional<ZstdSink> compressed;
  if (options.compression_level > 0) {
    compressed.emplace(counted, ZstdSinkOptions{options.compression_level, options.workers, {}});
  }
  ByteSink& out = compressed ? static_cast<ByteSink&>(*compressed) : counted;

  std::optional<CheckHashes> hashes;
  if (options.header_text == HeaderText::check) {
    hashes.emplace(old_file, new_file, out.rewritable(), allows_threads(options.workers));
  }
  ByteSource& old_stream = hashes ? hashes->old_stream(old_sequence) : old_sequence;
  ByteSource& new_stream = hashes ? hashes->new_stream(new_sequence) : new_sequence;

  // Each stage is announced as it begins: the index reads the old file, the
  // scan the new one.
  StageProgress indexing(options.progress, CreateStage::indexing,
                         std::uint64_t{geometry.block_count} * geometry.block_size);
  StageProgress scanning(options.progress, CreateStage::scanning, geometry.new_size);
  ProgressSource old_reported(old_stream, indexing);
  ProgressSource new_reported(new_stream, scanning);

  // The index of the old file's blocks, from one pass over it.
  indexing.begin();
  const RollingHash hash(geometry.block_size, hash_base(options.hash_seed));
  OldBlocks blocks(old_blocks, geometry.block_size, geometry.block_count);
  const OldIndex index(old_reported, blocks, hash, geometry.block_size, geometry.block_count);
  indexing.finish();

  // The header, with a check text as far as it is known once the old file
  // has been read.
  if (hashes) {
    header.text = text_of(hashes->check_at_scan(std::uint64_t{geometry.block_count} * geometry.block_size), options);
  }
  DiffWriter writer(out);
  writer.write_header(header);

  // The scan of the new file, then the trailer with its file CRC.
  scanning.begin();
  const auto new_size = static_cast<std::int64_t>(geometry.new_size);
  WindowReader reader(new_reported, new_size, geometry.block_size);
  MatchScan(index, blocks, hash, reader, new_bytes, writer, geometry.block_size, new_size).run();
  writer.write_trailer(reader.finish_file_crc());
  scanning.finish();
  if (const std::optional<CheckText> check = hashes ? hashes->check_at_end() : std::nullopt) {
    header.text = text_of(*check, options);
    out.rewrite(kTextOffset, reinterpret_cast<const std::uint8_t*>(header.text.data()), header.text.size());
  }
  if (compressed) compressed->finish();
  counted.flush();
  result.text = header.text;
  result.diff_size = counted.count();
  return result;
}

}  // namespace morvel_core::detail
