#pragma once
// What every fuzz target carves its input with: little-endian fields at
// offsets, or, in order, fixed fields from the front and then the rest as
// bytes, as text or as pieces between NUL bytes. Taking more than is left
// gives zeros and an empty rest, so that a target checks has() once for its
// fixed fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel_core::fuzz {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Whether n more bytes are left.
  bool has(std::size_t n) const { return size_ - at_ >= n; }
  std::size_t left() const { return size_ - at_; }

  std::uint8_t byte() { return has(1) ? data_[at_++] : 0; }
  std::uint16_t le16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::uint32_t le32() {
    const std::uint32_t low = le16();
    return low | (std::uint32_t{le16()} << 16);
  }

  // Everything left, taken.
  const std::uint8_t* rest(std::size_t& n) {
    n = left();
    const std::uint8_t* p = data_ + at_;
    at_ = size_;
    return p;
  }
  std::string_view rest_text() {
    std::size_t n = 0;
    const std::uint8_t* p = rest(n);
    return {reinterpret_cast<const char*>(p), n};
  }
  // Everything left, cut at each NUL byte: n NUL bytes make n + 1 pieces,
  // and nothing left makes none.
  std::vector<std::string> rest_pieces() {
    const std::string_view text = rest_text();
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    pieces.emplace_back();
    for (const char c : text) {
      if (c == '\0') {
        pieces.emplace_back();
      } else {
        pieces.back().push_back(c);
      }
    }
    return pieces;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace morvel_core::fuzz
