#pragma once
// The body of a diff of the second form: chunks, then an end mark.
//
//   chunk:  01, then six varints: the decoded sizes of its instructions, its
//           added bytes and its extra bytes, and the sizes of the three as
//           stored; then each of the three that is not empty as one zstd
//           frame (with its content size and checksum)
//   chunk with a reference:
//           02, the six varints, two more: the offset and length of a
//           stretch of the old file (1 to kReferenceLimit bytes, within the
//           file), then the frames as above; the extra bytes' frame, never
//           empty, is decoded as if that stretch preceded it (zstd's
//           prefix), so literals are coded against the old bytes around
//           them
//   end:    00, the diff's last byte
//
// The three decoded sizes add up to at most kChunkLimit. Instructions are
// four varints each, describing a piece of the new file that follows the
// pieces before it: `copy` bytes of the old file from the cursor as they
// are; `add` bytes of the old file from there on, each plus its added byte
// (mod 256); `extra` bytes taken as they are; then `seek`, zigzagged, moves
// the cursor. Copied and added bytes move the cursor on by their number.
// The cursor starts at 0 and carries over from chunk to chunk; it never
// leaves the old file, and no copy or add reaches beyond it. A chunk's
// instructions use exactly its added and extra bytes.
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/workers.h"
#include "morvel_core/stream.h"
#include "platform/large_table.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace morvel_core::detail {

inline constexpr std::size_t kChunkLimit = std::size_t{4} << 20;
// What this writer puts into a chunk: chunks compress better the larger
// they are, as each is compressed on its own.
inline constexpr std::size_t kChunkFill = kChunkLimit;
// The longest reference a chunk may name.
inline constexpr std::size_t kReferenceLimit = std::size_t{4} << 20;

struct Instruction {
  std::uint64_t copy = 0;
  std::uint64_t add = 0;
  std::uint64_t extra = 0;
  std::int64_t seek = 0;
};

// Compresses and writes each chunk on a thread of its own while the caller
// fills the next: the sink is written from that thread alone until
// finish() returns.
class ChunkWriter {
 public:
  // Copies n bytes of the old file from offset to into.
  using OldReader = std::function<void(std::uint64_t offset, std::size_t n, std::uint8_t* into)>;
  // level: zstd's, 1 to 19. extra_level: the level of the added and extra
  // bytes, at least level. With old (of an old file of old_size bytes), chunks whose
  // extra bytes are worth it name a reference.
  // threaded: chunks are compressed and written on a Worker of its own
  // while the next is filled; else on the calling thread as each is full.
  ChunkWriter(ByteSink& sink, int level, int extra_level = 0, OldReader old = {}, std::uint64_t old_size = 0,
              bool threaded = true);
  // Waits for the thread; a chunk not finished is dropped.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // n bytes of the new file that stand where n bytes of the old file stood
  // (at the cursor): stretches where they agree become copies, the rest is
  // stored as differences.
  void add(const std::uint8_t* new_bytes, const std::uint8_t* old_bytes, std::size_t n);
  // n bytes of the new file as they are.
  void extra(const std::uint8_t* bytes, std::size_t n);
  // Moves the cursor; ends the instruction.
  void seek(std::int64_t delta);
  // Writes the last chunk and the end mark; throws what writing a chunk
  // threw.
  void finish();

  // Bytes the new file has got so far.
  std::uint64_t new_bytes() const { return new_bytes_; }

 private:
  struct ContextFree {
    void operator()(ZSTD_CCtx_s* context) const noexcept;
  };
  // A section as it is filled: memory that counts only as far as it is
  // written, and is given back once its chunk is written.
  class Section {
   public:
    Section() : memory_(kChunkFill, false) {}
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(memory_.data()); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // n more bytes at the end, to be written by the caller.
    std::uint8_t* extend(std::size_t n) {
      assert(n <= kChunkFill - size_);
      size_ += n;
      return data() + size_ - n;
    }
    void release() {
      memory_.discard();
      size_ = 0;
    }

   private:
    platform::LargeTable memory_;
    std::size_t size_ = 0;
  };
  struct Sections {
    Section control, added, extra, reference;
    std::uint64_t reference_at = 0;
  };
  void close_instruction(std::int64_t seek);
  // The thread: takes chunks as they come and writes them.
  void work();
  void write_sections(Sections& sections);
  // Bounds the tables of the compressor at this level (see kLiteralHashLog).
  void set_literal_tables(int level);
  std::size_t compress(const Section& section, std::uint8_t* into);
  // Whether the first bytes of the section compress noticeably, tried in
  // scratch (room for a compressed section).
  bool compresses(const Section& section, std::uint8_t* scratch);
  void copy(std::size_t n);
  void differences(const std::uint8_t* new_bytes, const std::uint8_t* old_bytes, std::size_t n);
  // Room for n more decoded bytes (and one more instruction) in this chunk.
  std::size_t room() const;
  // Hands the chunk filled so far to the thread.
  void write_chunk();
  // Fills the chunk's reference with the old bytes around its literals.
  void choose_reference(Sections& sections);
  void stop();

  ByteSink& sink_;
  std::unique_ptr<ZSTD_CCtx_s, ContextFree> context_;
  int level_;
  int extra_level_;
  OldReader old_;
  std::uint64_t old_size_;
  Instruction open_;
  bool is_open_ = false;
  // The old cursor as the instructions so far leave it, and where it stood
  // at the first and last extra bytes of the chunk being filled.
  std::uint64_t cursor_ = 0;
  std::uint64_t literal_low_ = UINT64_MAX;
  std::uint64_t literal_high_ = 0;
  std::unique_ptr<Sections> filling_;
  // The thread's: where it compresses a section to.
  std::unique_ptr<std::uint8_t[]> stored_;
  std::uint64_t new_bytes_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Sections> handed_;  // a chunk the thread has not taken yet
  std::unique_ptr<Sections> spare_;   // the buffers of the chunk written last
  bool busy_ = false;                 // the thread is writing a chunk
  bool stopping_ = false;
  std::exception_ptr failure_;
  bool failed_ = false;  // the thread's own view of failure_
  Worker thread_;
};

// Reads chunks one by one from a stream positioned after the header, and
// checks everything a chunk says of itself. Memory: the decoded chunk and
// its stored form, at most kChunkLimit and a little more than that.
class ChunkReader {
 public:
  // old: where a chunk's reference is read from; without it such a chunk
  // is faulty.
  explicit ChunkReader(ByteSource& source, RandomAccessSource* old = nullptr);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // The next chunk; false at the end mark, after which the stream must end.
  // Throws Error(damaged_diff) for anything malformed, cut short, or left
  // after the end mark.
  bool next();

  // The current chunk's instructions, decoded one by one; false when none
  // is left (the chunk's sizes are then checked against what was used).
  bool next_instruction(Instruction& instruction);
  // The next n added or extra bytes of the current chunk, used by an
  // instruction just read.
  const std::uint8_t* added(std::size_t n);
  const std::uint8_t* extra(std::size_t n);

 private:
  struct ContextFree {
    void operator()(ZSTD_DCtx_s* context) const noexcept;
  };
  void read_exact(std::uint8_t* destination, std::size_t n);
  std::uint64_t read_varint();
  void decode(std::size_t stored, std::uint8_t* destination, std::size_t size, bool with_reference = false);

  ByteSource& source_;
  RandomAccessSource* old_;
  std::unique_ptr<ZSTD_DCtx_s, ContextFree> context_;
  std::unique_ptr<std::uint8_t[]> decoded_;
  std::unique_ptr<std::uint8_t[]> reference_;  // kReferenceLimit, once a chunk names one
  std::size_t reference_size_ = 0;
  std::vector<std::uint8_t> stored_;
  std::size_t sizes_[3] = {};
  std::size_t used_[3] = {};
};

}  // namespace morvel_core::detail
