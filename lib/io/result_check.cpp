/*
 * Compares a rebuilt result with the sums its diff states. The constructor settles the route: with
 * a read-back, verify() feeds the sums from the stored bytes, otherwise passing() has fed them
 * already. Either way the sums run on, so verify() is called once, after the last byte is written
 * and flushed.
 */
#include "io/result_check.h"

#include <algorithm>
#include <memory>

#include "morvel_core/error.h"

namespace morvel_core::detail {

ResultCheck::ResultCheck(ByteSink& result, bool with_crc, bool with_hash) : read_back_(result.written()) {
  if (with_crc) crc_.emplace();
  if (with_hash) hasher_.emplace();
}

void ResultCheck::verify(std::uint64_t produced, std::optional<std::uint32_t> crc, const CheckText* check) {
  std::uint64_t size = produced;
  if (read_back_ != nullptr) {
    size = read_back_->size();
    // A result of another size than stated fails whatever it holds.
    if (check != nullptr && size != check->new_size) throw Error(Errc::check_failed, FileRole::result);
    // What was stored, read back in one pass for both sums.
    constexpr std::size_t kPiece = std::size_t{256} * 1024;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
    // A result of 600 KiB is read as 256, 256 and 88 KiB; a short read is an io_error, not a
    // failed check.
    for (std::uint64_t at = 0; at < size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kPiece));
      if (read_back_->read_at(buffer.get(), n, at) != n) throw Error(Errc::io_error, FileRole::result);
      if (crc_) crc_->update(buffer.get(), n);
      if (hasher_) hasher_->update(buffer.get(), n);
      at += n;
    }
  }
  if (crc && crc_ && crc_->value() != *crc) throw Error(Errc::check_failed, FileRole::result);
  // Without a read-back, size is still produced and is first compared here.
  if (check != nullptr && (size != check->new_size || !hasher_ || hasher_->digest() != check->new_hash)) {
    throw Error(Errc::check_failed, FileRole::result);
  }
}

}  // namespace morvel_core::detail
