#pragma once
// Hand-made diff files for the applier's tests, built with the format
// library's encoders so that every byte is known.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/little_endian.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/file_crc.h"
#include "plain/diff_record.h"
#include "support/test_support.h"

namespace morvel_core::test {

class DiffBytes {
 public:
  DiffBytes(std::uint16_t day, std::uint32_t old_size, std::uint16_t block_size, const std::string& text = "") {
    const auto header = encode_diff_header(DiffHeader{text, day, old_size, block_size});
    bytes_.assign(header.begin(), header.end());
  }

  DiffBytes& copy(std::uint16_t count, std::uint16_t start_block) {
    const detail::RecordHead head = detail::encode_copy_head(count, start_block);
    bytes_.insert(bytes_.end(), head.bytes.begin(), head.bytes.begin() + head.size);
    return *this;
  }
  DiffBytes& literal(const Bytes& data) {
    const detail::RecordHead head = detail::encode_literal_head(static_cast<std::uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), head.bytes.begin(), head.bytes.begin() + head.size);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // Bytes that no encoder would write, for damaged diffs.
  DiffBytes& raw(const Bytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }

  Bytes with_crc(std::uint32_t file_crc) const {
    Bytes out(bytes_.size() + 4);
    std::copy(bytes_.begin(), bytes_.end(), out.begin());
    detail::store_le32(out.data() + bytes_.size(), file_crc);
    return out;
  }
  // What has been built so far, without a trailer.
  const Bytes& bytes() const { return bytes_; }
  // The whole diff, its trailer holding the file CRC of the intended result.
  Bytes rebuilding(const Bytes& new_file) const { return with_crc(file_crc_of(new_file.data(), new_file.size())); }

 private:
  Bytes bytes_;
};

// A diff that carries the whole new file as one literal, made on day.
inline Bytes literal_diff(std::uint16_t day, const Bytes& old_file, const Bytes& new_file) {
  DiffBytes diff(day, static_cast<std::uint32_t>(old_file.size()), 4);
  if (!new_file.empty()) diff.literal(new_file);
  return diff.rebuilding(new_file);
}

// A diff that rebuilds new_file from old_file, copying the 4-byte blocks at
// the start that they share (at most 65535 of them) and carrying the rest.
// text is the header's free text.
inline Bytes chain_diff(std::uint16_t day, const Bytes& old_file, const Bytes& new_file, const std::string& text = "") {
  std::size_t shared = 0;
  while (shared < old_file.size() && shared < new_file.size() && old_file[shared] == new_file[shared]) ++shared;
  const auto blocks = static_cast<std::uint16_t>(std::min<std::size_t>(shared / 4, 65535));
  DiffBytes diff(day, static_cast<std::uint32_t>(old_file.size()), 4, text);
  if (blocks > 0) diff.copy(blocks, 0);
  const std::size_t rest = new_file.size() - blocks * 4u;
  if (rest > 0) diff.literal(Bytes(new_file.end() - static_cast<std::ptrdiff_t>(rest), new_file.end()));
  return diff.rebuilding(new_file);
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace morvel_core::test
