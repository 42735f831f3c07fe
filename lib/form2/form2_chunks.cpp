#include "form2/form2_chunks.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "form2/form2_bytes.h"
#include "io/zstd_frame.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

constexpr std::uint8_t kChunkMark = 1;
constexpr std::uint8_t kReferenceChunkMark = 2;
// A chunk names a reference only for this many extra bytes at least, and
// takes this many old bytes around its literals per extra byte (literal
// stretches are short next to what lies around them), at least kReferenceMin
// and at most kReferenceWanted: zstd indexes a reference as it would as
// many bytes to compress, so a longer one costs more than it gains.
constexpr std::size_t kReferenceFrom = 4096;
constexpr std::size_t kReferencePerExtra = 4;
constexpr std::size_t kReferenceMin = std::size_t{256} * 1024;
constexpr std::size_t kReferenceWanted = std::size_t{1} << 20;
// From this level on, where zstd's search reaches far enough to use it, a
// reference of up to 2 MiB, with twice as many old bytes per extra byte:
// literals of rows that grew or moved find more of their old bytes (a
// schema migration, an FTS index, a CSV export 1.2 to 2 % smaller at level
// 19, for 4 % more time). Up to 4 MiB took another 1.3 % off for a third
// more time, and an applier over 16 MiB.
constexpr int kWideReferenceFrom = 17;
constexpr std::size_t kWideReference = std::size_t{2} << 20;
constexpr std::size_t kWideReferencePerExtra = 8;
// Bytes of a chunk's literals tried at the fastest level to tell whether
// they compress at all.
constexpr std::size_t kSample = std::size_t{64} * 1024;
constexpr std::uint8_t kEndMark = 0;
// Four varints of an instruction.
constexpr std::size_t kLongestInstruction = 4 * kMaxVarint;
// Agreeing bytes that become a copy of their own rather than differences of
// zero: a shorter run costs more as an instruction than as zeros.
constexpr std::size_t kMinCopy = 16;
constexpr int kControlLevel = 12;
// The tables of the added and extra bytes' compressor: a hash table of
// 2^kLiteralHashLog entries from level 9 on (zstd's own is at least as
// large there), and a chain table of 2^kLiteralChainLog at level 19 (zstd's
// own is larger there only): 37 MiB at most at any level, 6.5 at level 9.
constexpr int kLiteralTablesFrom = 9;
constexpr int kLiteralHashLog = 20;
constexpr int kLiteralChainFrom = 19;
constexpr int kLiteralChainLog = 23;
constexpr int kControlTableLog = 20;

std::size_t agreeing_run(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  // Two words a step while they agree, the common case.
  for (; i + 16 <= n; i += 16) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a + i, 16);
    std::memcpy(y, b + i, 16);
    if (((x[0] ^ y[0]) | (x[1] ^ y[1])) != 0) break;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

[[noreturn]] void damaged() { throw Error(Errc::damaged_diff, FileRole::diff); }

}  // namespace

void ChunkWriter::ContextFree::operator()(ZSTD_CCtx_s* context) const noexcept { ZSTD_freeCCtx(context); }

ChunkWriter::ChunkWriter(ByteSink& sink, int level, int extra_level, OldReader old, std::uint64_t old_size,
                         bool threaded)
    : sink_(sink),
      context_(ZSTD_createCCtx()),
      level_(std::clamp(level, 1, 19)),
      extra_level_(std::clamp(extra_level, level_, 19)),
      old_(std::move(old)),
      old_size_(old_size),
      filling_(std::make_unique<Sections>()),
      // Three bounds are a little more than one for them together.
      stored_(new std::uint8_t[ZSTD_compressBound(kChunkFill) + 3 * ZSTD_compressBound(0)]),
      spare_(std::make_unique<Sections>()) {
  if (!context_ || ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level_)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 1))) {
    throw Error(Errc::out_of_memory);
  }
  if (threaded) thread_ = Worker([this] { work(); });
}

ChunkWriter::~ChunkWriter() { stop(); }

void ChunkWriter::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ChunkWriter::work() {
  for (;;) {
    std::unique_ptr<Sections> sections;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return handed_ != nullptr || stopping_; });
      // finish() waits for every chunk before it stops the thread; a stop
      // before that is a creation that failed.
      if (stopping_) return;
      sections = std::move(handed_);
      busy_ = true;
    }
    changed_.notify_all();
    std::exception_ptr failure;
    try {
      if (!failed_) write_sections(*sections);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      failed_ = failed_ || failure;
      busy_ = false;
      sections->control.release();
      sections->added.release();
      sections->extra.release();
      sections->reference.release();
      spare_ = std::move(sections);
    }
    changed_.notify_all();
  }
}

std::size_t ChunkWriter::room() const {
  const Sections& f = *filling_;
  const std::size_t used = f.control.size() + f.added.size() + f.extra.size() + 2 * kLongestInstruction;
  return used >= kChunkFill ? 0 : kChunkFill - used;
}

void ChunkWriter::add(const std::uint8_t* new_bytes, const std::uint8_t* old_bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::size_t same = agreeing_run(new_bytes + i, old_bytes + i, n - i);
    if (same >= kMinCopy) {
      copy(same);
      i += same;
      continue;
    }
    // Differences up to where a long enough run of agreeing bytes begins.
    std::size_t j = i + std::max<std::size_t>(same, 1);
    while (j < n) {
      const std::size_t run = agreeing_run(new_bytes + j, old_bytes + j, n - j);
      if (run >= kMinCopy) break;
      j += std::max<std::size_t>(run, 1);
    }
    differences(new_bytes + i, old_bytes + i, j - i);
    i = j;
  }
}

void ChunkWriter::copy(std::size_t n) {
  if (is_open_ && (open_.add > 0 || open_.extra > 0)) close_instruction(0);
  if (room() == 0) write_chunk();
  open_.copy += n;
  is_open_ = true;
  new_bytes_ += n;
  cursor_ += n;
}

void ChunkWriter::differences(const std::uint8_t* new_bytes, const std::uint8_t* old_bytes, std::size_t n) {
  while (n > 0) {
    if (is_open_ && open_.extra > 0) close_instruction(0);
    const std::size_t take = std::min(n, room());
    if (take == 0) {
      write_chunk();
      continue;
    }
    std::uint8_t* out = filling_->added.extend(take);
    for (std::size_t i = 0; i < take; ++i) out[i] = static_cast<std::uint8_t>(new_bytes[i] - old_bytes[i]);
    open_.add += take;
    is_open_ = true;
    new_bytes_ += take;
    cursor_ += take;
    new_bytes += take;
    old_bytes += take;
    n -= take;
  }
}

void ChunkWriter::extra(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    std::size_t take = std::min(n, room());
    if (take == 0) {
      write_chunk();
      continue;
    }
    std::memcpy(filling_->extra.extend(take), bytes, take);
    literal_low_ = std::min(literal_low_, cursor_);
    literal_high_ = std::max(literal_high_, cursor_);
    open_.extra += take;
    is_open_ = true;
    new_bytes_ += take;
    bytes += take;
    n -= take;
  }
}

void ChunkWriter::seek(std::int64_t delta) {
  if (delta == 0) return;
  close_instruction(delta);
}

void ChunkWriter::close_instruction(std::int64_t seek) {
  std::uint8_t bytes[kLongestInstruction];
  std::size_t n = store_varint(bytes, open_.copy);
  n += store_varint(bytes + n, open_.add);
  n += store_varint(bytes + n, open_.extra);
  n += store_varint(bytes + n, zigzag(seek));
  std::memcpy(filling_->control.extend(n), bytes, n);
  open_ = {};
  is_open_ = false;
  cursor_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor_) + seek);
}

bool ChunkWriter::compresses(const Section& section, std::uint8_t* scratch) {
  const std::size_t n = std::min(section.size(), kSample);
  if (n == 0) return false;
  const std::size_t got = ZSTD_compressCCtx(context_.get(), scratch, ZSTD_compressBound(n), section.data(), n, 1);
  return !ZSTD_isError(got) && got < n - n / 16;
}

std::size_t ChunkWriter::compress(const Section& section, std::uint8_t* into) {
  if (section.empty()) return 0;
  ZSTD_CCtx_setPledgedSrcSize(context_.get(), section.size());
  const std::size_t n =
      ZSTD_compress2(context_.get(), into, ZSTD_compressBound(section.size()), section.data(), section.size());
  if (ZSTD_isError(n)) throw Error(Errc::io_error, FileRole::diff);
  return n;
}

void ChunkWriter::write_chunk() {
  // The instruction goes on in the next chunk, from where the cursor stands.
  if (is_open_) close_instruction(0);
  if (filling_->control.empty()) return;
  choose_reference(*filling_);
  literal_low_ = UINT64_MAX;
  literal_high_ = 0;
  if (!thread_.running()) {
    write_sections(*filling_);
    filling_->control.release();
    filling_->added.release();
    filling_->extra.release();
    filling_->reference.release();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // One chunk waits at most, and the buffers of the one written before are
  // filled next: three chunks' buffers in all, their pages given back as
  // each is written.
  changed_.wait(lock, [this] { return handed_ == nullptr && spare_ != nullptr; });
  if (failure_) std::rethrow_exception(failure_);
  handed_ = std::move(filling_);
  filling_ = std::move(spare_);
  lock.unlock();
  changed_.notify_all();
}

void ChunkWriter::choose_reference(Sections& sections) {
  const std::size_t extra = sections.extra.size();
  if (!old_ || extra < kReferenceFrom || old_size_ == 0) return;
  // The old bytes around where the literals stand, as many as they are
  // worth, centred on their middle.
  const bool wide = extra_level_ >= kWideReferenceFrom;
  const std::uint64_t wanted = std::min<std::uint64_t>(
      {wide ? kWideReference : kReferenceWanted,
       std::max(kReferenceMin, extra * (wide ? kWideReferencePerExtra : kReferencePerExtra)), old_size_});
  const std::uint64_t middle = literal_low_ / 2 + literal_high_ / 2;
  std::uint64_t start = middle - std::min(middle, wanted / 2);
  start = std::min(start, old_size_ - wanted);
  const auto n = static_cast<std::size_t>(wanted);
  old_(start, n, sections.reference.extend(n));
  sections.reference_at = start;
}

void ChunkWriter::set_literal_tables(int level) {
  // zstd sizes its tables by level alone, for inputs far larger than a
  // chunk and its reference (level 19: 81 MiB). Smaller ones cost next to
  // nothing on these inputs and bound the compressor at every level.
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_hashLog, level >= kLiteralTablesFrom ? kLiteralHashLog : 0);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_chainLog, level >= kLiteralChainFrom ? kLiteralChainLog : 0);
}

void ChunkWriter::write_sections(Sections& sections) {
  // The three frames one after another in one buffer: their sizes go before
  // them.
  std::size_t stored[3];
  const std::size_t decoded[3] = {sections.control.size(), sections.added.size(), sections.extra.size()};
  std::uint8_t* into = stored_.get();
  // The instructions are a small part of a chunk, and the numbers in them
  // repeat little: a higher level takes noticeably more out of them, at
  // little cost. Its tables are kept small, as the level alone would size
  // them for far larger inputs.
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, std::max(level_, kControlLevel));
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_windowLog, kControlTableLog);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_hashLog, kControlTableLog - 2);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_chainLog, kControlTableLog - 2);
  stored[0] = compress(sections.control, into);
  // Each section's pages go back as soon as it is stored: the one being
  // filled meanwhile needs them.
  sections.control.release();
  for (const ZSTD_cParameter table : {ZSTD_c_windowLog, ZSTD_c_hashLog, ZSTD_c_chainLog}) {
    ZSTD_CCtx_setParameter(context_.get(), table, 0);
  }
  // The added bytes, mostly zeros around sparse differences (machine code
  // with moved addresses, records with changed fields), gain as much from
  // the literals' level.
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, extra_level_);
  set_literal_tables(extra_level_);
  stored[1] = compress(sections.added, into + stored[0]);
  sections.added.release();
  // Literals that do not compress (random data, compressed files) come out
  // as large at any level: they go at the fastest, without a reference. A
  // sample tells.
  const bool compressible = compresses(sections.extra, into + stored[0] + stored[1]);
  const int literal_level = compressible ? extra_level_ : 1;
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, literal_level);
  set_literal_tables(literal_level);
  const bool referenced = compressible && !sections.reference.empty();
  if (referenced) {
    // The window reaches over the reference and the bytes after it.
    const std::size_t reach = sections.reference.size() + sections.extra.size();
    int log = 10;
    while ((std::size_t{1} << log) < reach) ++log;
    ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_windowLog, log);
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(context_.get(), sections.reference.data(), sections.reference.size()))) {
      throw Error(Errc::out_of_memory);
    }
  }
  stored[2] = compress(sections.extra, into + stored[0] + stored[1]);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_windowLog, 0);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_hashLog, 0);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_chainLog, 0);
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level_);
  std::uint8_t head[1 + 8 * kMaxVarint];
  std::size_t n = 0;
  head[n++] = referenced ? kReferenceChunkMark : kChunkMark;
  for (const std::size_t size : decoded) n += store_varint(head + n, size);
  for (const std::size_t size : stored) n += store_varint(head + n, size);
  if (referenced) {
    n += store_varint(head + n, sections.reference_at);
    n += store_varint(head + n, sections.reference.size());
  }
  sink_.write(head, n);
  sink_.write(into, stored[0] + stored[1] + stored[2]);
}

void ChunkWriter::finish() {
  write_chunk();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return handed_ == nullptr && !busy_; });
  }
  stop();
  if (failure_) std::rethrow_exception(failure_);
  const std::uint8_t end = kEndMark;
  sink_.write(&end, 1);
}

void ChunkReader::ContextFree::operator()(ZSTD_DCtx_s* context) const noexcept { ZSTD_freeDCtx(context); }

ChunkReader::ChunkReader(ByteSource& source, RandomAccessSource* old)
    : source_(source), old_(old), context_(ZSTD_createDCtx()), decoded_(new std::uint8_t[kChunkLimit]) {
  if (!context_) throw Error(Errc::out_of_memory);
}

ChunkReader::~ChunkReader() = default;

void ChunkReader::read_exact(std::uint8_t* destination, std::size_t n) {
  if (source_.read(destination, n) != n) damaged();
}

std::uint64_t ChunkReader::read_varint() {
  std::uint8_t bytes[kMaxVarint];
  for (std::size_t n = 0; n < kMaxVarint; ++n) {
    read_exact(bytes + n, 1);
    if ((bytes[n] & 0x80) == 0) {
      const std::uint8_t* p = bytes;
      const std::optional<std::uint64_t> value = load_varint(p, bytes + n + 1);
      if (!value) damaged();
      return *value;
    }
  }
  damaged();
}

void ChunkReader::decode(std::size_t stored, std::uint8_t* destination, std::size_t size, bool with_reference) {
  if ((stored == 0) != (size == 0)) damaged();
  if (size == 0) return;
  if (stored > ZSTD_compressBound(size)) damaged();
  stored_.resize(stored);
  read_exact(stored_.data(), stored);
  // One frame, exactly the stored bytes, declaring exactly the size the
  // chunk gives: so no frame can decode into more than was reserved.
  if (!starts_zstd_frame(stored_.data(), stored) || ZSTD_getFrameContentSize(stored_.data(), stored) != size ||
      ZSTD_findFrameCompressedSize(stored_.data(), stored) != stored) {
    damaged();
  }
  if (with_reference && ZSTD_isError(ZSTD_DCtx_refPrefix(context_.get(), reference_.get(), reference_size_))) {
    damaged();
  }
  // The chunk's size is the room, the stored bytes the source: as meant.
  // NOLINTNEXTLINE(readability-suspicious-call-argument)
  const std::size_t got = ZSTD_decompressDCtx(context_.get(), destination, size, stored_.data(), stored);
  if (ZSTD_isError(got) || got != size) damaged();
}

bool ChunkReader::next() {
  // What the last chunk said it holds, it must have used.
  for (int i = 0; i < 3; ++i) {
    if (used_[i] != sizes_[i]) damaged();
  }
  std::uint8_t mark;
  read_exact(&mark, 1);
  if (mark == kEndMark) {
    std::uint8_t after;
    if (source_.read(&after, 1) != 0) damaged();
    sizes_[0] = sizes_[1] = sizes_[2] = 0;
    used_[0] = used_[1] = used_[2] = 0;
    return false;
  }
  if (mark != kChunkMark && mark != kReferenceChunkMark) damaged();
  std::uint64_t sizes[3], stored[3];
  for (auto& size : sizes) size = read_varint();
  for (auto& size : stored) size = read_varint();
  if (sizes[0] == 0 || sizes[0] > kChunkLimit || sizes[1] > kChunkLimit - sizes[0] ||
      sizes[2] > kChunkLimit - sizes[0] - sizes[1]) {
    damaged();
  }
  const bool referenced = mark == kReferenceChunkMark;
  if (referenced) {
    const std::uint64_t at = read_varint();
    const std::uint64_t length = read_varint();
    if (old_ == nullptr || sizes[2] == 0 || length == 0 || length > kReferenceLimit || at > old_->size() ||
        length > old_->size() - at) {
      damaged();
    }
    if (!reference_) reference_.reset(new std::uint8_t[kReferenceLimit]);
    reference_size_ = static_cast<std::size_t>(length);
    if (old_->read_at(reference_.get(), reference_size_, at) != reference_size_) {
      throw Error(Errc::io_error, FileRole::old_file);
    }
  }
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    sizes_[i] = static_cast<std::size_t>(sizes[i]);
    used_[i] = 0;
    if (stored[i] > kChunkLimit + (kChunkLimit >> 4)) damaged();
    decode(static_cast<std::size_t>(stored[i]), decoded_.get() + at, sizes_[i], referenced && i == 2);
    at += sizes_[i];
  }
  return true;
}

bool ChunkReader::next_instruction(Instruction& instruction) {
  if (used_[0] == sizes_[0]) return false;
  const std::uint8_t* begin = decoded_.get() + used_[0];
  const std::uint8_t* end = decoded_.get() + sizes_[0];
  const std::uint8_t* p = begin;
  std::uint64_t fields[4];
  for (auto& field : fields) {
    const std::optional<std::uint64_t> value = load_varint(p, end);
    if (!value) damaged();
    field = *value;
  }
  if (fields[1] > sizes_[1] - used_[1] || fields[2] > sizes_[2] - used_[2]) damaged();
  instruction.copy = fields[0];
  instruction.add = fields[1];
  instruction.extra = fields[2];
  instruction.seek = unzigzag(fields[3]);
  used_[0] += static_cast<std::size_t>(p - begin);
  return true;
}

const std::uint8_t* ChunkReader::added(std::size_t n) {
  // next_instruction() has checked the instruction's counts against the chunk.
  assert(n <= sizes_[1] - used_[1]);
  const std::uint8_t* p = decoded_.get() + sizes_[0] + used_[1];
  used_[1] += n;
  return p;
}

const std::uint8_t* ChunkReader::extra(std::size_t n) {
  assert(n <= sizes_[2] - used_[2]);
  const std::uint8_t* p = decoded_.get() + sizes_[0] + sizes_[1] + used_[2];
  used_[2] += n;
  return p;
}

}  // namespace morvel_core::detail
