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
constexpr std::uint8_t kEndMark = 0;
// Four varints of an instruction.
constexpr std::size_t kLongestInstruction = 4 * kMaxVarint;
// Agreeing bytes that become a copy of their own rather than differences of
// zero: a shorter run costs more as an instruction than as zeros.
constexpr std::size_t kMinCopy = 16;
constexpr int kControlLevel = 12;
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

ChunkWriter::ChunkWriter(ByteSink& sink, int level, bool threaded)
    : sink_(sink),
      context_(ZSTD_createCCtx()),
      level_(std::clamp(level, 1, 19)),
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
  if (!thread_.running()) {
    write_sections(*filling_);
    filling_->control.release();
    filling_->added.release();
    filling_->extra.release();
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

void ChunkWriter::write_sections(const Sections& sections) {
  // The three frames one after another in one buffer: their sizes go before
  // them.
  std::size_t stored[3];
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
  for (const ZSTD_cParameter table : {ZSTD_c_windowLog, ZSTD_c_hashLog, ZSTD_c_chainLog}) {
    ZSTD_CCtx_setParameter(context_.get(), table, 0);
  }
  ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level_);
  stored[1] = compress(sections.added, into + stored[0]);
  stored[2] = compress(sections.extra, into + stored[0] + stored[1]);
  std::uint8_t head[1 + 6 * kMaxVarint];
  std::size_t n = 0;
  head[n++] = kChunkMark;
  n += store_varint(head + n, sections.control.size());
  n += store_varint(head + n, sections.added.size());
  n += store_varint(head + n, sections.extra.size());
  for (const std::size_t size : stored) n += store_varint(head + n, size);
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

ChunkReader::ChunkReader(ByteSource& source)
    : source_(source), context_(ZSTD_createDCtx()), decoded_(new std::uint8_t[kChunkLimit]) {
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

void ChunkReader::decode(std::size_t stored, std::uint8_t* destination, std::size_t size) {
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
  if (mark != kChunkMark) damaged();
  std::uint64_t sizes[3], stored[3];
  for (auto& size : sizes) size = read_varint();
  for (auto& size : stored) size = read_varint();
  if (sizes[0] == 0 || sizes[0] > kChunkLimit || sizes[1] > kChunkLimit - sizes[0] ||
      sizes[2] > kChunkLimit - sizes[0] - sizes[1]) {
    damaged();
  }
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    sizes_[i] = static_cast<std::size_t>(sizes[i]);
    used_[i] = 0;
    if (stored[i] > kChunkLimit + (kChunkLimit >> 4)) damaged();
    decode(static_cast<std::size_t>(stored[i]), decoded_.get() + at, sizes_[i]);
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
