// Applying one diff: the header is read and the old file's size checked, the
// records are carried out in order, and the rebuilt file is checked against
// the trailer's file CRC, read back from where it was stored when the sink
// allows.
#include <algorithm>
#include <memory>
#include <new>

#include "codec/apply_decoded.h"
#include "codec/diff_decoder.h"
#include "common/guarded.h"
#include "common/progress_step.h"
#include "form2/form2_apply.h"
#include "io/allocation_count.h"
#include "io/sink_room.h"
#include "morvel_core/apply.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/error.h"
#include "morvel_core/file_crc.h"
#include "morvel_core/signature.h"
#include "plain/diff_record.h"
#include "plain/transfer_piece.h"

namespace morvel_core {

namespace {

// Bytes moved per read and write of literal and copied data, and per read
// of the check.
constexpr std::uint32_t kCopyPiece = detail::kTransferPiece;
using detail::kProgressStep;

class Application {
 public:
  Application(RandomAccessSource& old_file, detail::DiffDecoder& diff, ByteSink& result, const ApplyOptions& options,
              const detail::RoomDecision& room)
      : header_(diff.header()),
        old_file_(old_file),
        diff_(diff),
        result_(result),
        options_(options),
        room_(room),
        read_back_(result.written()),
        copy_buffer_(new std::uint8_t[kCopyPiece]) {}

  ApplyResult run();

 private:
  void walk_records();
  std::uint64_t progress_total() const { return check_ ? check_->new_size : 0; }
  void carry_out_literal(const detail::DiffRecord& record);
  void carry_out_copy(const detail::DiffRecord& record);
  // Counts a record's bytes against the size bound before any of them is
  // written, so that a tiny hostile diff cannot fill the disk.
  void reserve_output(std::uint64_t bytes);
  void put(const std::uint8_t* data, std::size_t n);
  std::uint32_t crc_of_result();

  const HeaderRead& header_;
  RandomAccessSource& old_file_;
  detail::DiffDecoder& diff_;
  ByteSink& result_;
  const ApplyOptions& options_;
  const detail::RoomDecision& room_;
  // Where the result can be read back, the check reads it; elsewhere it is
  // taken from the bytes on their way, and nothing moves past the library.
  RandomAccessSource* read_back_;
  std::unique_ptr<std::uint8_t[]> copy_buffer_;
  FileCrc passing_crc_;
  std::optional<CheckText> check_;
  std::optional<Hasher> hasher_;  // with a check text

  std::uint16_t block_size_ = 0;
  std::uint64_t output_size_ = 0;  // bytes the records so far stand for
  std::uint64_t result_size_ = 0;  // bytes the check found in the result
  std::uint64_t next_progress_ = detail::kProgressStep;
  bool old_file_came_up_short_ = false;
};

ApplyResult Application::run() {
  ApplyResult result;
  const HeaderRead& header = header_;
  // A text that is no check text is someone else's: the file CRC alone
  // checks such a diff, as it always has. One that claims to be a check
  // text and is not is damaged, and must not switch the stronger check off.
  check_ = parse_check_text(header.header.text);
  // A plain diff cannot rebuild 2 GiB: a check text that says it does is damaged.
  if (check_ && check_->new_size >= static_cast<std::uint64_t>(kFileSizeLimit)) check_.reset();
  if (!check_ && claims_check_text(header.header.text)) throw Error(Errc::bad_check_text, FileRole::diff);
  // Signed diffs asked for: nothing is written for any other.
  if (!options_.accepted_keys.empty() &&
      (!check_ || !signed_by_one_of(options_.accepted_keys, signature_in_check_text(header.header.text),
                                    DiffIdentity{*check_, header.header.day}))) {
    throw Error(Errc::bad_signature, FileRole::diff);
  }
  const std::uint64_t actual_size = old_file_.size();
  if (actual_size >= static_cast<std::uint64_t>(kFileSizeLimit) || actual_size != header.header.old_size) {
    throw Error(Errc::wrong_old_size, FileRole::old_file);
  }
  result.day = header.header.day;
  block_size_ = header.header.block_size;
  if (check_) {
    hasher_.emplace();
    if (options_.check_old_file && hash_of(old_file_) != check_->old_hash) {
      throw Error(Errc::check_failed, FileRole::old_file);
    }
    // The check text tells what the result takes; without one, writing it
    // tells (ApplyOptions::room_reserve).
    room_(check_->new_size);
  }

  // The check text tells the size to come; without one it is not known.
  if (options_.progress) options_.progress(Progress{0, progress_total()});
  walk_records();
  const std::optional<std::uint32_t> stored_crc = diff_.read_trailer();
  result_.flush();

  // A field or record that came up short holds no value: such a diff never
  // passes, whatever the bytes that did come add up to.
  if (!stored_crc) throw Error(Errc::short_diff, FileRole::diff);
  if (old_file_came_up_short_) throw Error(Errc::short_old_file, FileRole::old_file);
  const std::uint32_t crc = crc_of_result();
  if (crc != *stored_crc) throw Error(Errc::check_failed, FileRole::result);
  if (check_ && (result_size_ != check_->new_size || hasher_->digest() != check_->new_hash)) {
    throw Error(Errc::check_failed, FileRole::result);
  }
  result.size = output_size_;
  result.check = check_ ? Check::file_crc_and_hash : Check::file_crc;
  if (options_.progress) options_.progress(Progress{output_size_, output_size_});
  return result;
}

void Application::walk_records() {
  // Once the diff has ended nothing more can be read from it.
  while (!diff_.came_up_short() && !diff_.at_trailer()) {
    detail::DiffRecord record;
    switch (diff_.read_record(record)) {
      case detail::DiffDecoder::RecordStatus::ended: return;
      case detail::DiffDecoder::RecordStatus::undefined_opcode: throw Error(Errc::undefined_opcode, FileRole::diff);
      case detail::DiffDecoder::RecordStatus::ok: break;
    }
    if (record.kind == detail::RecordKind::literal) {
      carry_out_literal(record);
    } else {
      carry_out_copy(record);
    }
    if (options_.progress && output_size_ >= next_progress_) {
      next_progress_ = output_size_ + detail::kProgressStep;
      options_.progress(Progress{output_size_, progress_total()});
    }
  }
}

void Application::reserve_output(std::uint64_t bytes) {
  if (output_size_ + bytes >= options_.size_bound) throw Error(Errc::size_bound, FileRole::diff);
  // More than the check text's size can never pass: nothing more is
  // written, and the room it was given is all it takes.
  if (check_ && output_size_ + bytes > check_->new_size) throw Error(Errc::check_failed, FileRole::result);
  output_size_ += bytes;
}

void Application::carry_out_literal(const detail::DiffRecord& record) {
  reserve_output(record.count);
  if (read_back_ == nullptr) {
    // Through our hands, so that the check sees every byte.
    std::uint32_t left = record.count;
    while (left > 0) {
      const std::uint32_t piece = std::min(left, kCopyPiece);
      const std::uint32_t got = diff_.read_bytes(copy_buffer_.get(), piece);
      put(copy_buffer_.get(), got);
      if (got < piece) return;  // the diff has ended
      left -= piece;
    }
    return;
  }
  diff_.move_to(result_, record.count, true);
}

void Application::carry_out_copy(const detail::DiffRecord& record) {
  const std::uint64_t position = std::uint64_t{record.start_block} * block_size_;
  if (position >= static_cast<std::uint64_t>(kFileSizeLimit)) throw Error(Errc::bad_copy_position, FileRole::diff);
  const std::uint64_t bytes = std::uint64_t{record.count} * block_size_;
  reserve_output(bytes);
  std::uint64_t done = read_back_ != nullptr ? result_.copy_from(old_file_, position, bytes) : 0;
  while (done < bytes) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - done, kCopyPiece));
    const std::size_t got = old_file_.read_at(copy_buffer_.get(), piece, position + done);
    put(copy_buffer_.get(), got);
    if (got < piece) {
      // Behind the end of the old file: nothing stands in for the missing
      // bytes, and the diff can no longer pass.
      old_file_came_up_short_ = true;
      return;
    }
    done += piece;
  }
}

void Application::put(const std::uint8_t* data, std::size_t n) {
  result_.write(data, n);
  if (read_back_ == nullptr) {
    passing_crc_.update(data, n);
    if (hasher_) hasher_->update(data, n);
  }
}

std::uint32_t Application::crc_of_result() {
  if (read_back_ == nullptr) {
    result_size_ = output_size_;
    return passing_crc_.value();
  }
  // Read back what was stored rather than trusting what was sent to it; the
  // hash of a check text is taken in the same pass.
  const std::uint64_t size = read_back_->size();
  result_size_ = size;
  FileCrc crc;
  std::uint64_t at = 0;
  while (at < size) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kCopyPiece));
    const std::size_t got = read_back_->read_at(copy_buffer_.get(), piece, at);
    if (got != piece) throw Error(Errc::io_error, FileRole::result);
    crc.update(copy_buffer_.get(), got);
    if (hasher_) hasher_->update(copy_buffer_.get(), got);
    at += got;
  }
  return crc.value();
}

}  // namespace

namespace {

ApplyResult apply_once(RandomAccessSource& old_file, detail::DiffDecoder& diff, ByteSink& result,
                       const ApplyOptions& options, const detail::RoomDecision& room) {
  diff.read_header(HeaderField::block_size);
  // A diff too short for its header is damaged, whatever old file it meets.
  if (!diff.header().has(HeaderField::block_size)) throw Error(Errc::short_header, FileRole::diff);
  ApplyResult applied = diff.form2() ? detail::apply_form2(old_file, diff.body(), *diff.form2(), result, options, room)
                                     : Application(old_file, diff, result, options, room).run();
  applied.compressed = diff.compressed();
  return applied;
}

// What the result takes of its file system where runs of zeros become
// holes, learnt by applying the diff read again into nothing: its check
// passes or fails here, before anything is written. Stops with Error
// (no_space) once it takes more than room.
std::uint64_t allocation_of(RandomAccessSource& old_file, const detail::ReadAgain& again, const ApplyOptions& options,
                            std::uint64_t room) {
  const std::unique_ptr<detail::DiffReading> reading = again();
  detail::AllocationCount counted(room);
  ApplyOptions quiet = options;
  quiet.progress = nullptr;
  quiet.check_old_file = false;  // done already
  apply_once(old_file, reading->decoder(), counted, quiet, [](std::uint64_t) {});
  return counted.allocated();
}

}  // namespace

ApplyResult detail::apply_decoded(RandomAccessSource& old_file, detail::DiffDecoder& diff, ByteSink& result,
                                  const ApplyOptions& options, const detail::ReadAgain& again) {
  detail::keep_reserve(result, options.room_reserve);
  const detail::RoomDecision room = [&](std::uint64_t new_size) {
    const std::optional<std::uint64_t> free = detail::room_above_reserve(result, options.room_reserve);
    if (!free || new_size <= *free) return;
    // The size stated does not fit; what the result takes may, where its
    // zeros become holes and the diff can be read twice.
    try {
      if (!again || !result.leaves_holes() || allocation_of(old_file, again, options, *free) > *free) {
        detail::refuse_room(result);
      }
    } catch (const Error& error) {
      if (error.code() == Errc::no_space) detail::refuse_room(result);
      throw;
    }
  };
  return apply_once(old_file, diff, result, options, room);
}

ApplyResult apply_diff(RandomAccessSource& old_file, ByteSource& diff, ByteSink& result, const ApplyOptions& options) {
  return detail::guarded([&] {
    detail::DiffDecoder decoder(diff);
    detail::ReadAgain again;
    // A diff that can be read at offsets can be read twice.
    if (RandomAccessSource* random_access = diff.random_access()) {
      again = [random_access, &decoder] {
        return std::make_unique<detail::DiffReading>(std::make_unique<detail::ReadAtStream>(*random_access, 0),
                                                     decoder.header(), decoder.compressed(),
                                                     decoder.form2() != nullptr);
      };
    }
    return detail::apply_decoded(old_file, decoder, result, options, again);
  });
}

}  // namespace morvel_core
