/*
 * Turns decoded instructions into the new file by joining old bytes, old bytes plus stored
 * differences, and extra bytes. The run loop pulls chunks and their instructions from the reader,
 * and each instruction is checked against both file sizes before any of its bytes are produced.
 * Small pieces gather in one output buffer while old bytes come through a second, read-ahead
 * buffer. The old-file cursor and the count of produced bytes carry over from one instruction to
 * the next, so instructions must run in stored order.
 */
#include "form2/form2_apply.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "form2/form2_chunks.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

// The rebuilt file is written, and the old file read, in pieces of this
// size: a diff of many small instructions then costs few system calls.
constexpr std::size_t kPiece = std::size_t{256} * 1024;
// Copies this long go from the old file to the result without passing
// through here, where the sink offers that.
constexpr std::uint64_t kDirectCopy = kPiece;
// The least read after a jump, so that scattered short records do not each cost a whole piece.
constexpr std::uint64_t kJumpRead = std::uint64_t{16} * 1024;

[[noreturn]] void damaged() { throw Error(Errc::damaged_diff, FileRole::diff); }

class Form2Application {
 public:
  Form2Application(RandomAccessSource& old_file, ByteSource& body, const Form2Header& header, ByteSink& result,
                   ResultCheck& check, ApplyProgress& progress)
      : old_file_(old_file),
        reader_(body, &old_file),
        header_(header),
        result_(result),
        check_(check),
        progress_(progress),
        read_back_(check.read_back()),
        out_(new std::uint8_t[kPiece]),
        old_(new std::uint8_t[kPiece]) {}

  std::uint64_t run();

 private:
  void carry_out(const Instruction& instruction);
  void copy(std::uint64_t n);
  void add(std::uint64_t n);
  void put(const std::uint8_t* data, std::size_t n);
  void flush_out();
  // Old bytes from offset on, at most n, read ahead a piece at a time.
  const std::uint8_t* old_bytes(std::uint64_t offset, std::uint64_t n, std::size_t& got);

  RandomAccessSource& old_file_;
  ChunkReader reader_;
  const Form2Header& header_;
  ByteSink& result_;
  ResultCheck& check_;
  ApplyProgress& progress_;
  // Null rules out the direct copy, since bytes copied that way never go through check_.passing.
  RandomAccessSource* read_back_;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t out_length_ = 0;
  std::unique_ptr<std::uint8_t[]> old_;
  // old_ holds the old file's bytes from old_begin_ up to, not including, old_begin_ +
  // old_length_.
  std::uint64_t old_begin_ = 0;
  std::size_t old_length_ = 0;
  std::uint64_t cursor_ = 0;
  // Counts bytes still waiting in out_ too, so it can run ahead of what the sink has received.
  std::uint64_t produced_ = 0;
};

std::uint64_t Form2Application::run() {
  while (reader_.next()) {
    Instruction instruction;
    while (reader_.next_instruction(instruction)) carry_out(instruction);
  }
  flush_out();
  // carry_out already refuses a result that is too long, so this catches one that ends early.
  if (produced_ != header_.check.new_size) damaged();
  result_.flush();
  return produced_;
}

void Form2Application::carry_out(const Instruction& instruction) {
  const std::uint64_t old_left = header_.old_size - cursor_;
  const std::uint64_t left = header_.check.new_size - produced_;
  // Each size is compared with what remains after the earlier ones, never summed, so huge values
  // cannot wrap around and pass.
  if (instruction.copy > old_left || instruction.add > old_left - instruction.copy || instruction.copy > left ||
      instruction.add > left - instruction.copy || instruction.extra > left - instruction.copy - instruction.add) {
    damaged();
  }
  copy(instruction.copy);
  add(instruction.add);
  if (instruction.extra > 0) {
    const auto n = static_cast<std::size_t>(instruction.extra);
    put(reader_.extra(n), n);
  }
  // The cursor stays within the old file, its end included.
  const std::uint64_t old_size = header_.old_size;
  const std::int64_t seek = instruction.seek;
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing. With the cursor at
  // 5, a seek of -5 gives 4 >= 5 and passes, landing on 0; -6 gives 5 >= 5 and is refused.
  if (seek < 0 ? static_cast<std::uint64_t>(-(seek + 1)) >= cursor_
               : static_cast<std::uint64_t>(seek) > old_size - cursor_) {
    damaged();
  }
  cursor_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor_) + seek);
  progress_.update(produced_);
}

void Form2Application::copy(std::uint64_t n) {
  if (n >= kDirectCopy && read_back_ != nullptr) {
    // Buffered bytes precede the copied ones in the result, so they must reach the sink first.
    flush_out();
    const std::uint64_t moved = result_.copy_from(old_file_, cursor_, n);
    produced_ += moved;
    cursor_ += moved;
    n -= moved;
  }
  // Takes whatever the direct copy did not move, or the whole length where it was not tried.
  while (n > 0) {
    std::size_t got;
    const std::uint8_t* bytes = old_bytes(cursor_, n, got);
    put(bytes, got);
    cursor_ += got;
    n -= got;
  }
}

void Form2Application::add(std::uint64_t n) {
  const std::uint8_t* added = reader_.added(static_cast<std::size_t>(n));
  while (n > 0) {
    std::size_t got;
    // Capped at the room left in out_, which is never zero here because a full buffer is flushed
    // at once.
    const std::uint8_t* bytes = old_bytes(cursor_, std::min<std::uint64_t>(n, kPiece - out_length_), got);
    std::uint8_t* out = out_.get() + out_length_;
    // The sum wraps modulo 256: old byte 250 with difference 10 gives 4.
    for (std::size_t i = 0; i < got; ++i) out[i] = static_cast<std::uint8_t>(bytes[i] + added[i]);
    check_.passing(out, got);
    out_length_ += got;
    produced_ += got;
    if (out_length_ == kPiece) flush_out();
    cursor_ += got;
    added += got;
    n -= got;
  }
}

// May return fewer bytes than asked, so callers loop on got. The pointer holds only until a later
// call refills the buffer. The offset must lie before the old file's end, which the checks in
// carry_out ensure.
const std::uint8_t* Form2Application::old_bytes(std::uint64_t offset, std::uint64_t n, std::size_t& got) {
  if (offset < old_begin_ || offset >= old_begin_ + old_length_) {
    // Reading on where the last piece ended takes a whole piece; a jump (a
    // record that moved) only what is needed, at least a few KiB.
    const bool onward = offset == old_begin_ + old_length_;
    const std::uint64_t needed = onward ? kPiece : std::max<std::uint64_t>(n, kJumpRead);
    const auto want = static_cast<std::size_t>(std::min({needed, std::uint64_t{kPiece}, header_.old_size - offset}));
    if (old_file_.read_at(old_.get(), want, offset) != want) throw Error(Errc::io_error, FileRole::old_file);
    old_begin_ = offset;
    old_length_ = want;
  }
  const auto at = static_cast<std::size_t>(offset - old_begin_);
  got = static_cast<std::size_t>(std::min<std::uint64_t>(n, old_length_ - at));
  return old_.get() + at;
}

void Form2Application::put(const std::uint8_t* data, std::size_t n) {
  check_.passing(data, n);
  produced_ += n;
  while (n > 0) {
    // Large data skips the buffer only when that is empty, which keeps the order. With 100 KiB
    // buffered and 600 KiB arriving, 156 KiB fill and flush the buffer, then the other 444 KiB are
    // written directly.
    if (out_length_ == 0 && n >= kPiece) {
      result_.write(data, n);
      return;
    }
    const std::size_t take = std::min(n, kPiece - out_length_);
    std::memcpy(out_.get() + out_length_, data, take);
    out_length_ += take;
    data += take;
    n -= take;
    if (out_length_ == kPiece) flush_out();
  }
}

void Form2Application::flush_out() {
  if (out_length_ > 0) result_.write(out_.get(), out_length_);
  out_length_ = 0;
}

}  // namespace

std::uint64_t rebuild_form2(RandomAccessSource& old_file, ByteSource& body, const Form2Header& header, ByteSink& result,
                            ResultCheck& check, ApplyProgress& progress) {
  return Form2Application(old_file, body, header, result, check, progress).run();
}

}  // namespace morvel_core::detail
