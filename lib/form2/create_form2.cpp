#include "form2/create_form2.h"

#include <algorithm>

#include "common/stage_progress.h"
#include "form2/anchor_index.h"
#include "form2/delta_scan.h"
#include "form2/form2_chunks.h"
#include "form2/form2_header.h"
#include "form2/new_window.h"
#include "form2/old_pages.h"
#include "io/check_hashes.h"
#include "io/counting_sink.h"
#include "morvel_core/day_number.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

// Anchors every 16 bytes at least, so that records of a few dozen bytes
// that moved each hold one; the table takes at most 2^22 slots of 8 bytes
// (32 MiB), reached at old files of 64 MiB, beyond which the anchors grow
// further apart.
constexpr unsigned kMinSpacingBits = 4;
constexpr unsigned kMaxTableBits = 22;
constexpr int kDefaultLevel = 3;
// Literals are few next to what a diff copies, and compress noticeably
// better at this level than at the default, more so against the old bytes
// around them, which the default level's short search hardly uses.
constexpr int kExtraLevel = 9;
constexpr std::uint64_t kSplitIndexFrom = 16u << 20;

int level_of(const CreateOptions& options) {
  return options.compression_level > 0 ? options.compression_level : kDefaultLevel;
}

}  // namespace

CreateResult create_form2(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                          const CreateOptions& options) {
  if (!is_day_number(options.day)) throw Error(Errc::bad_argument);
  CreateResult result;
  const std::uint64_t old_size = old_file.size();
  const std::uint64_t new_size = new_file.size();
  result.geometry.old_size = old_size;
  result.geometry.new_size = new_size;

  CountingSink counted(diff);
  // Hashing beside and the split index take a second thread, the chunks a
  // first (common/workers.h).
  CheckHashes hashes(old_file, new_file, diff.rewritable(), allows_threads(options.workers, 2));

  StageProgress indexing(options.progress, CreateStage::indexing, old_size);
  StageProgress scanning(options.progress, CreateStage::scanning, new_size);
  // The passes see the bytes where they lie, and hash them where no thread
  // does that beside them.
  Hasher* const old_hasher = hashes.old_hasher();
  Hasher* const new_hasher = hashes.new_hasher();
  std::uint64_t indexed = 0;
  const AnchorIndex::Observe see_old = [&](const std::uint8_t* bytes, std::size_t n) {
    if (old_hasher != nullptr) old_hasher->update(bytes, n);
    indexed += n;
    indexing.update(indexed);
  };
  std::uint64_t reached = 0;
  const NewWindow::Observe see_new = [&](const std::uint8_t* bytes, std::size_t n) {
    if (new_hasher != nullptr) new_hasher->update(bytes, n);
    reached += n;
    scanning.update(reached);
  };

  indexing.begin();
  AnchorIndex index(AnchorIndex::plan(old_size, kMinSpacingBits, kMaxTableBits));
  // Two threads index the old file where it can be read twice at once, and
  // the hashes need no pass through the index's reading.
  std::unique_ptr<RandomAccessSource> second_reader;
  if (old_size >= kSplitIndexFrom && old_hasher == nullptr && allows_threads(options.workers, 2))
    second_reader = old_file.reader_beside();
  if (second_reader) {
    index.build(old_file, *second_reader, see_old);
  } else {
    index.build(old_file, see_old);
  }
  indexing.finish();

  Form2Header header;
  header.day = options.day;
  header.old_size = old_size;
  // The signature, where asked for, is of the same length whatever it
  // signs: a header written before the hashes are known keeps its length.
  const auto with_check = [&](const CheckText& check) {
    header.check = check;
    header.fields.clear();
    if (options.signing_key) {
      const Signature signature = sign_identity(*options.signing_key, DiffIdentity{check, options.day});
      header.fields.push_back(Form2Field{kForm2SignatureTag, {signature.bytes.begin(), signature.bytes.end()}});
      const PublicKey signer = options.signing_key->public_key();
      header.fields.push_back(Form2Field{kForm2SignerTag, {signer.bytes.begin(), signer.bytes.end()}});
    }
  };
  with_check(hashes.check_at_scan(old_size));
  std::vector<std::uint8_t> head = encode_form2_header(header);
  counted.write(head.data(), head.size());

  scanning.begin();
  {
    OldPages old_pages(old_file, FileRole::old_file);
    NewWindow window(new_file, see_new);
    const int level = level_of(options);
    // Literals are coded against the old bytes around them. The writer asks
    // for them in the midst of the scan's work on old pages it holds, so
    // they are read without taking a page.
    const ChunkWriter::OldReader read_old = [&old_pages](std::uint64_t offset, std::size_t n, std::uint8_t* into) {
      if (!old_pages.peek(offset, n, into)) throw Error(Errc::io_error, FileRole::old_file);
    };
    ChunkWriter writer(counted, level, std::max(level, kExtraLevel), read_old, old_size,
                       allows_threads(options.workers));
    DeltaScan(index, old_pages, window, writer).run();
    // Nothing made of bytes that were not the files' is let through.
    old_pages.check();
    window.check();
    writer.finish();
  }
  scanning.finish();
  if (const std::optional<CheckText> check = hashes.check_at_end()) {
    with_check(*check);
    head = encode_form2_header(header);
    diff.rewrite(0, head.data(), head.size());
  }
  counted.flush();
  result.text = form2_check_text(header);
  result.diff_size = counted.count();
  return result;
}

}  // namespace morvel_core::detail

namespace morvel_core {

SecondFormPlan plan_second_form(const CreateOptions& options, std::uint64_t old_size) noexcept {
  const detail::AnchorIndex::Plan index =
      detail::AnchorIndex::plan(old_size, detail::kMinSpacingBits, detail::kMaxTableBits);
  SecondFormPlan plan;
  plan.level = std::clamp(detail::level_of(options), 1, 19);
  plan.anchor_spacing = std::uint64_t{1} << index.spacing_bits;
  plan.index_bytes = sizeof(std::uint64_t) << index.table_bits;
  return plan;
}

}  // namespace morvel_core
