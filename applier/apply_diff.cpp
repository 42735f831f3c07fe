#include "applier/apply_diff.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "applier/messages.h"
#include "format/diff_header.h"
#include "format/diff_reader.h"
#include "format/diff_record.h"
#include "format/file_crc.h"
#include "format/size_limit.h"
#include "platform/buffered_input.h"
#include "platform/buffered_output.h"
#include "platform/failure.h"
#include "platform/file_system.h"

namespace mo {

namespace text = ostrid_text;
namespace code = ostrid_exit;

namespace {

// Measured on 200-500 MB results: 4 to 8 MiB steps took a fifth off the
// whole step, larger ones less.
constexpr std::uint64_t kWriteBackStep = 8u << 20;

[[noreturn]] void fail_on_file(int exit_code, const std::string& name) {
  fail(exit_code, format_text(text::kCannotAccess, name.c_str()));
}

// The diff as the reader sees it. A read error ends the run as a faulty diff;
// the end of the file is no error, the reader notes the short read.
class DiffSource final : public ByteSource {
 public:
  DiffSource(File& file, const std::string& shown_name) : input_(file), shown_name_(&shown_name) {}

  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    const std::size_t got = input_.read(destination, n);
    if (input_.error()) fail_on_file(code::kFaultyDiff, *shown_name_);
    return got;
  }

  // Bytes read ahead; the diff file's own position is past them.
  std::size_t buffered() const { return input_.buffered(); }

  // Messages name the diff the way the console has shown it so far.
  void show_as(const std::string& shown_name) { shown_name_ = &shown_name; }

 private:
  BufferedInput input_;
  const std::string* shown_name_;
};

class DiffApplication {
 public:
  DiffApplication(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                  Console& console)
      : old_name_(old_name), diff_name_(diff_name), temp_name_(temp_name), console_(console) {}

  AppliedDiff run();

 private:
  void open_inputs();
  void read_header_and_create_output();
  void walk_records();
  void carry_out_literal(const DiffRecord& record);
  // Moves n literal bytes from the reader to the output through the copy
  // buffer; false when the diff ended first.
  bool move_literal_bytes(std::uint32_t n);
  void carry_out_copy(const DiffRecord& record);
  // Counts a record's bytes against the size limit before any of them is
  // written, so that a tiny hostile diff cannot fill the disk.
  void reserve_output(std::uint64_t bytes);
  void put(const std::uint8_t* data, std::size_t n);
  // Everything put so far goes to the file, before the kernel copies into it.
  void flush_output();
  std::uint32_t crc_of_rebuilt_file();
  [[noreturn]] void fail_faulty_diff() const {
    fail(code::kFaultyDiff, format_text(text::kFaultyDiff, shown_diff_name_.c_str()));
  }

  const std::string& old_name_;
  const std::string& diff_name_;
  const std::string& temp_name_;
  Console& console_;

  File old_file_;
  File diff_file_;
  File temp_file_;
  std::unique_ptr<std::uint8_t[]> copy_buffer_;
  std::unique_ptr<DiffSource> diff_source_;
  std::unique_ptr<DiffReader> reader_;
  std::unique_ptr<BufferedOutput> output_;
  std::string shown_diff_name_;

  std::int64_t diff_size_ = 0;
  std::uint8_t text_length_ = 0;
  std::optional<std::uint16_t> day_;
  std::uint16_t block_size_ = 0;
  std::uint64_t output_size_ = 0;  // bytes the records so far stand for
  bool old_file_came_up_short_ = false;
};

AppliedDiff DiffApplication::run() {
  open_inputs();
  read_header_and_create_output();
  try {
    walk_records();
  } catch (const RunFailure&) {
    // The temporary file keeps what was written before the failure.
    output_->flush();
    throw;
  }
  const std::optional<std::uint32_t> stored_crc = reader_->read_u32();
  flush_output();
  const std::uint32_t computed_crc = crc_of_rebuilt_file();

  // A field or record that came up short holds no value: such a call never
  // passes, whatever the bytes that did come add up to.
  const bool whole = !reader_->came_up_short() && !old_file_came_up_short_;
  if (!whole || !stored_crc || *stored_crc != computed_crc) {
    remove_file(temp_name_);
    fail(code::kUserError, text::kBadCrc);
  }
  // On stable storage before the caller deletes the old file for it; a file
  // that failed its check is deleted without waiting for the disk.
  if (!temp_file_.sync()) fail_on_file(code::kUserError, temp_name_);
  console_.write(text::kVerified);
  return AppliedDiff{*day_, std::move(temp_file_)};
}

void DiffApplication::open_inputs() {
  old_file_ = File::open_read(old_name_);
  if (!old_file_.is_open()) fail(code::kUserError, format_text(text::kCannotOpen, old_name_.c_str()));
  diff_file_ = File::open_read(diff_name_);
  if (!diff_file_.is_open()) fail(code::kUserError, format_text(text::kCannotOpen, diff_name_.c_str()));
  copy_buffer_.reset(new std::uint8_t[kCopyPiece]);
  diff_size_ = diff_file_.size();
  diff_source_ = std::make_unique<DiffSource>(diff_file_, diff_name_);
  reader_ = std::make_unique<DiffReader>(*diff_source_);
}

void DiffApplication::read_header_and_create_output() {
  text_length_ = reader_->read_u8().value_or(0);
  reader_->skip(text_length_);

  shown_diff_name_ = display_name(diff_name_);
  diff_source_->show_as(shown_diff_name_);
  console_.write(format_text(text::kProgressLine, shown_diff_name_.c_str()));
  console_.flush();

  day_ = reader_->read_u16();
  // Never through a symbolic link, and never while another run works on it.
  if (File::create_locked(temp_name_, temp_file_) != File::LockOutcome::locked) {
    fail_on_file(code::kUserError, temp_name_);
  }
  // The result is synced before its old file goes; writing it out while it
  // is made leaves that sync little to wait for.
  temp_file_.write_back_every(kWriteBackStep);
  output_ = std::make_unique<BufferedOutput>(temp_file_);

  const std::optional<std::uint32_t> old_size = reader_->read_u32();
  const std::int64_t actual_size = old_file_.size();
  if (!old_size || !within_size_limit(actual_size) || actual_size != std::int64_t{*old_size}) {
    fail(code::kWrongOldFile, format_text(text::kWrongSize, old_name_.c_str()));
  }
  block_size_ = reader_->read_u16().value_or(0);
}

void DiffApplication::walk_records() {
  std::int64_t remaining = diff_size_ - diff_overhead(text_length_);
  // Once the diff has ended nothing more can be read from it.
  while (remaining > 0 && !reader_->came_up_short()) {
    DiffRecord record;
    switch (reader_->read_record(record)) {
      case DiffReader::RecordStatus::ended:
        return;
      case DiffReader::RecordStatus::undefined_opcode:
        fail_faulty_diff();
      case DiffReader::RecordStatus::ok:
        break;
    }
    remaining -= static_cast<std::int64_t>(record.length);
    if (record.kind == RecordKind::literal) {
      carry_out_literal(record);
    } else {
      carry_out_copy(record);
    }
  }
}

void DiffApplication::reserve_output(std::uint64_t bytes) {
  if (output_size_ + bytes >= static_cast<std::uint64_t>(kFileSizeLimit)) fail_faulty_diff();
  output_size_ += bytes;
}

void DiffApplication::carry_out_literal(const DiffRecord& record) {
  reserve_output(record.count);
  // What the reader holds already goes through it; the rest is copied from
  // the diff by the kernel, from where the reader's read-ahead stopped.
  const auto held = static_cast<std::uint32_t>(std::min<std::size_t>(record.count, diff_source_->buffered()));
  if (!move_literal_bytes(held)) return;
  std::uint32_t left = record.count - held;
  if (left == 0) return;
  flush_output();
  const File::CopyOutcome copied = temp_file_.copy_from(diff_file_, -1, left);
  if (copied.ended) {
    reader_->note_ended();
    return;
  }
  // Whatever the kernel did not copy moves through the buffer, where a
  // failing read or write is told apart.
  move_literal_bytes(left - static_cast<std::uint32_t>(copied.copied));
}

bool DiffApplication::move_literal_bytes(std::uint32_t n) {
  while (n > 0) {
    const std::uint32_t piece = std::min(n, kCopyPiece);
    const std::uint32_t got = reader_->read_bytes(copy_buffer_.get(), piece);
    put(copy_buffer_.get(), got);
    if (got < piece) return false;  // the diff has ended
    n -= piece;
  }
  return true;
}

void DiffApplication::carry_out_copy(const DiffRecord& record) {
  const std::uint64_t position = std::uint64_t{record.start_block} * block_size_;
  if (position >= static_cast<std::uint64_t>(kFileSizeLimit)) fail_faulty_diff();
  const std::uint64_t bytes = std::uint64_t{record.count} * block_size_;
  reserve_output(bytes);
  flush_output();
  const File::CopyOutcome copied =
      temp_file_.copy_from(old_file_, static_cast<std::int64_t>(position), bytes);
  if (copied.ended) {
    // Behind the end of the old file: nothing stands in for the missing
    // bytes, and the call can no longer pass.
    old_file_came_up_short_ = true;
    return;
  }
  std::uint64_t done = copied.copied;
  while (done < bytes) {
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes - done, kCopyPiece));
    const std::size_t got =
        old_file_.read_at(copy_buffer_.get(), piece, static_cast<std::int64_t>(position + done));
    if (old_file_.error()) fail_on_file(code::kWrongOldFile, old_name_);
    put(copy_buffer_.get(), got);
    if (got < piece) {
      // Behind the end of the old file: nothing stands in for the missing
      // bytes, and the call can no longer pass.
      old_file_came_up_short_ = true;
      return;
    }
    done += piece;
  }
}

void DiffApplication::put(const std::uint8_t* data, std::size_t n) {
  if (!output_->write(data, n)) fail_on_file(code::kUserError, temp_name_);
}

void DiffApplication::flush_output() {
  if (!output_->flush()) fail_on_file(code::kUserError, temp_name_);
}


std::uint32_t DiffApplication::crc_of_rebuilt_file() {
  // Read back what the file holds rather than trusting what was sent to it.
  const std::int64_t size = temp_file_.size();
  if (size < 0) fail_on_file(code::kUserError, temp_name_);
  FileCrc crc;
  std::int64_t at = 0;
  while (at < size) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(size - at, kCopyPiece));
    const std::size_t got = temp_file_.read_at(copy_buffer_.get(), piece, at);
    if (temp_file_.error() || got != piece) fail_on_file(code::kUserError, temp_name_);
    crc.update(copy_buffer_.get(), got);
    at += static_cast<std::int64_t>(got);
  }
  return crc.value();
}

}  // namespace

std::string display_name(const std::string& diff_name) {
  std::string shown = diff_name;
  for (char& c : shown) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return shown;
}

AppliedDiff apply_diff(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                       Console& console) {
  return DiffApplication(old_name, diff_name, temp_name, console).run();
}

}  // namespace mo
