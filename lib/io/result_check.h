#pragma once
// The check of a rebuilt file, made once, after a form's decoder has written
// it: where the sink can be read back, what it holds is read (not what was
// sent to it); elsewhere the decoder hands every byte to passing() on its
// way. The same for every form: the file CRC for a plain diff, the size and
// hash of a check text where the diff has one.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "morvel_core/check.h"
#include "morvel_core/file_crc.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class ResultCheck {
 public:
  // with_crc: the file CRC is wanted; with_hash: the hash of a check text.
  ResultCheck(ByteSink& result, bool with_crc, bool with_hash);

  // Where the result can be read back: then passing() is not needed, and
  // the decoder may let the sink copy on its own.
  RandomAccessSource* read_back() const { return read_back_; }
  void passing(const std::uint8_t* data, std::size_t n) {
    if (read_back_ != nullptr) return;
    if (crc_) crc_->update(data, n);
    if (hasher_) hasher_->update(data, n);
  }

  // produced: the bytes the decoder wrote. Throws Error(check_failed) for
  // a result whose file CRC is not crc (where given) or whose size and hash
  // are not check's (where given), Error(io_error) where it cannot be read
  // back.
  void verify(std::uint64_t produced, std::optional<std::uint32_t> crc, const CheckText* check);

 private:
  RandomAccessSource* read_back_;
  std::optional<FileCrc> crc_;
  std::optional<Hasher> hasher_;
};

}  // namespace morvel_core::detail
