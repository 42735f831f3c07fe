#include "form2/form2_apply.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "form2/form2_chunks.h"
#include "morvel/check.h"
#include "morvel/error.h"

namespace morvel {

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kProgressStep = 16u << 20;

[[noreturn]] void damaged() { throw Error(Errc::damaged_diff, FileRole::diff); }

class Form2Application {
 public:
  Form2Application(RandomAccessSource& old_file, ByteSource& body, const Form2Header& header, ByteSink& result,
                   const ApplyOptions& options)
      : old_file_(old_file),
        reader_(body),
        header_(header),
        result_(result),
        options_(options),
        read_back_(result.written()),
        piece_(new std::uint8_t[kPiece]) {}

  ApplyResult run();

 private:
  void carry_out(const Instruction& instruction);
  void copy(std::uint64_t n);
  void add(std::uint64_t n);
  void put(const std::uint8_t* data, std::size_t n);
  void check_result();

  RandomAccessSource& old_file_;
  ChunkReader reader_;
  const Form2Header& header_;
  ByteSink& result_;
  const ApplyOptions& options_;
  RandomAccessSource* read_back_;
  std::unique_ptr<std::uint8_t[]> piece_;
  std::optional<Hasher> passing_;  // where the result cannot be read back
  std::uint64_t cursor_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t next_progress_ = kProgressStep;
};

ApplyResult Form2Application::run() {
  if (old_file_.size() != header_.old_size) throw Error(Errc::wrong_old_size, FileRole::old_file);
  if (header_.check.new_size >= options_.size_bound) throw Error(Errc::size_bound, FileRole::diff);
  if (options_.check_old_file && hash_of(old_file_) != header_.check.old_hash) {
    throw Error(Errc::check_failed, FileRole::old_file);
  }
  if (read_back_ == nullptr) passing_.emplace();
  while (reader_.next()) {
    Instruction instruction;
    while (reader_.next_instruction(instruction)) carry_out(instruction);
  }
  if (produced_ != header_.check.new_size) damaged();
  result_.flush();
  check_result();
  if (options_.progress) options_.progress(Progress{produced_, produced_});
  ApplyResult applied;
  applied.day = header_.day;
  applied.size = produced_;
  applied.check = Check::hash;
  return applied;
}

void Form2Application::carry_out(const Instruction& instruction) {
  const std::uint64_t old_left = header_.old_size - cursor_;
  const std::uint64_t left = header_.check.new_size - produced_;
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
  if (seek < 0 ? static_cast<std::uint64_t>(-(seek + 1)) >= cursor_
               : static_cast<std::uint64_t>(seek) > old_size - cursor_) {
    damaged();
  }
  cursor_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor_) + seek);
  if (options_.progress && produced_ >= next_progress_) {
    next_progress_ = produced_ + kProgressStep;
    options_.progress(Progress{produced_, header_.check.new_size});
  }
}

void Form2Application::copy(std::uint64_t n) {
  // Where the sink can take the bytes itself (and be read back for the
  // check), they need not pass through here.
  if (read_back_ != nullptr) {
    const std::uint64_t moved = result_.copy_from(old_file_, cursor_, n);
    produced_ += moved;
    cursor_ += moved;
    n -= moved;
  }
  while (n > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kPiece));
    if (old_file_.read_at(piece_.get(), piece, cursor_) != piece) throw Error(Errc::io_error, FileRole::old_file);
    put(piece_.get(), piece);
    cursor_ += piece;
    n -= piece;
  }
}

void Form2Application::add(std::uint64_t n) {
  const std::uint8_t* added = reader_.added(static_cast<std::size_t>(n));
  while (n > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kPiece));
    if (old_file_.read_at(piece_.get(), piece, cursor_) != piece) throw Error(Errc::io_error, FileRole::old_file);
    for (std::size_t i = 0; i < piece; ++i) piece_[i] = static_cast<std::uint8_t>(piece_[i] + added[i]);
    put(piece_.get(), piece);
    cursor_ += piece;
    added += piece;
    n -= piece;
  }
}

void Form2Application::put(const std::uint8_t* data, std::size_t n) {
  result_.write(data, n);
  if (passing_) passing_->update(data, n);
  produced_ += n;
}

void Form2Application::check_result() {
  if (passing_) {
    if (passing_->digest() != header_.check.new_hash) throw Error(Errc::check_failed, FileRole::result);
    return;
  }
  // What was stored, not what was sent to it.
  if (read_back_->size() != header_.check.new_size) throw Error(Errc::check_failed, FileRole::result);
  Hasher hasher;
  for (std::uint64_t at = 0; at < produced_;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(produced_ - at, kPiece));
    if (read_back_->read_at(piece_.get(), n, at) != n) throw Error(Errc::io_error, FileRole::result);
    hasher.update(piece_.get(), n);
    at += n;
  }
  if (hasher.digest() != header_.check.new_hash) throw Error(Errc::check_failed, FileRole::result);
}

}  // namespace

ApplyResult apply_form2(RandomAccessSource& old_file, ByteSource& body, const Form2Header& header, ByteSink& result,
                        const ApplyOptions& options) {
  return Form2Application(old_file, body, header, result, options).run();
}

}  // namespace morvel
