#include "plain/plain_apply.h"

#include <algorithm>
#include <memory>

#include "morvel_core/error.h"
#include "morvel_core/limits.h"
#include "plain/transfer_piece.h"

namespace morvel_core::detail {

namespace {

// Bytes moved per read and write of literal and copied data.
constexpr std::uint32_t kCopyPiece = kTransferPiece;

class PlainRecords {
 public:
  PlainRecords(RandomAccessSource& old_file, RecordReader& records, std::uint16_t block_size, ByteSink& result,
               ResultCheck& check, ApplyProgress& progress, std::uint64_t size_bound, const CheckText* stated)
      : old_file_(old_file),
        records_(records),
        block_size_(block_size),
        result_(result),
        check_(check),
        progress_(progress),
        size_bound_(size_bound),
        stated_(stated),
        copy_buffer_(new std::uint8_t[kCopyPiece]) {}

  PlainRebuilt run();

 private:
  void walk_records();
  void carry_out_literal(const DiffRecord& record);
  void carry_out_copy(const DiffRecord& record);
  // Counts a record's bytes against the size bound before any of them is
  // written, so that a tiny hostile diff cannot fill the disk.
  void reserve_output(std::uint64_t bytes);
  void put(const std::uint8_t* data, std::size_t n);

  RandomAccessSource& old_file_;
  RecordReader& records_;
  std::uint16_t block_size_;
  ByteSink& result_;
  ResultCheck& check_;
  ApplyProgress& progress_;
  std::uint64_t size_bound_;
  const CheckText* stated_;
  std::unique_ptr<std::uint8_t[]> copy_buffer_;
  std::uint64_t output_size_ = 0;  // bytes the records so far stand for
  bool old_file_came_up_short_ = false;
};

PlainRebuilt PlainRecords::run() {
  walk_records();
  const std::optional<std::uint32_t> stored_crc = records_.read_trailer();
  result_.flush();
  // A field or record that came up short holds no value: such a diff never
  // passes, whatever the bytes that did come add up to.
  if (!stored_crc) throw Error(Errc::short_diff, FileRole::diff);
  if (old_file_came_up_short_) throw Error(Errc::short_old_file, FileRole::old_file);
  return PlainRebuilt{output_size_, *stored_crc};
}

void PlainRecords::walk_records() {
  // Once the diff has ended nothing more can be read from it.
  while (!records_.came_up_short() && !records_.at_trailer()) {
    DiffRecord record;
    switch (records_.read_record(record)) {
      case RecordReader::RecordStatus::ended: return;
      case RecordReader::RecordStatus::undefined_opcode: throw Error(Errc::undefined_opcode, FileRole::diff);
      case RecordReader::RecordStatus::ok: break;
    }
    if (record.kind == RecordKind::literal) {
      carry_out_literal(record);
    } else {
      carry_out_copy(record);
    }
    progress_.update(output_size_);
  }
}

void PlainRecords::reserve_output(std::uint64_t bytes) {
  if (output_size_ + bytes >= size_bound_) throw Error(Errc::size_bound, FileRole::diff);
  // More than the check text's size can never pass: nothing more is
  // written, and the room it was given is all it takes.
  if (stated_ != nullptr && output_size_ + bytes > stated_->new_size) {
    throw Error(Errc::check_failed, FileRole::result);
  }
  output_size_ += bytes;
}

void PlainRecords::carry_out_literal(const DiffRecord& record) {
  reserve_output(record.count);
  if (check_.read_back() == nullptr) {
    // Through our hands, so that the check sees every byte.
    std::uint32_t left = record.count;
    while (left > 0) {
      const std::uint32_t piece = std::min(left, kCopyPiece);
      const std::uint32_t got = records_.read_bytes(copy_buffer_.get(), piece);
      put(copy_buffer_.get(), got);
      if (got < piece) return;  // the diff has ended
      left -= piece;
    }
    return;
  }
  records_.move_to(result_, record.count, true);
}

void PlainRecords::carry_out_copy(const DiffRecord& record) {
  const std::uint64_t position = std::uint64_t{record.start_block} * block_size_;
  if (position >= static_cast<std::uint64_t>(kFileSizeLimit)) throw Error(Errc::bad_copy_position, FileRole::diff);
  const std::uint64_t bytes = std::uint64_t{record.count} * block_size_;
  reserve_output(bytes);
  std::uint64_t done = check_.read_back() != nullptr ? result_.copy_from(old_file_, position, bytes) : 0;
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

void PlainRecords::put(const std::uint8_t* data, std::size_t n) {
  result_.write(data, n);
  check_.passing(data, n);
}

}  // namespace

std::optional<CheckText> plain_check_text(std::string_view text) {
  // A text that is no check text is someone else's: the file CRC alone
  // checks such a diff, as it always has. One that claims to be a check
  // text and is not is damaged, and must not switch the stronger check off.
  std::optional<CheckText> check = parse_check_text(text);
  // A plain diff cannot rebuild 2 GiB: a check text that says it does is damaged.
  if (check && check->new_size >= static_cast<std::uint64_t>(kFileSizeLimit)) check.reset();
  if (!check && claims_check_text(text)) throw Error(Errc::bad_check_text, FileRole::diff);
  return check;
}

PlainRebuilt rebuild_plain(RandomAccessSource& old_file, RecordReader& records, std::uint16_t block_size,
                           ByteSink& result, ResultCheck& check, ApplyProgress& progress, std::uint64_t size_bound,
                           const CheckText* stated) {
  return PlainRecords(old_file, records, block_size, result, check, progress, size_bound, stated).run();
}

}  // namespace morvel_core::detail
