/*
 * Converts bytes to padded Base64 and back, three bytes to four characters through a 24-bit group.
 * The decoder gets the byte count from its caller and derives from it the text length and the
 * places where padding must stand.
 */
#include "common/base64.h"

#include <algorithm>

namespace morvel_core::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_base64(const std::uint8_t* data, std::size_t n) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n; i += 3) {
    const std::size_t have = n - i < 3 ? n - i : 3;
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (have > 1) group |= std::uint32_t{data[i + 1]} << 8;
    if (have > 2) group |= data[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += have > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += have > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

bool decode_base64(std::string_view text, std::uint8_t* out, std::size_t n) {
  if (text.size() != (n + 2) / 3 * 4) return false;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // The byte that character k completes; k 0 and 1 both count for the group's first. With n =
      // 4 and i = 4, k = 2 gives byte 4, past the end, so '=' must stand there.
      const std::size_t byte_index = i / 4 * 3 + (k == 0 ? 0 : k - 1);
      const bool padding_here = k >= 2 && byte_index >= n;
      if (padding_here) {
        if (text[i + k] != '=') return false;
        group <<= 6;
        continue;
      }
      const int value = value_of(text[i + k]);
      // Also refuses '=' where data is due, since value_of gives -1 for it.
      if (value < 0) return false;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Canonical only: bits beyond the last byte are zero, so that one key or
    // signature has one spelling and a flipped unused bit is no second one.
    const std::size_t have = std::min<std::size_t>(3, n - i / 4 * 3);
    // With one byte in the group the mask covers the low 16 bits, with three it is 0.
    if ((group & ((std::uint32_t{1} << (8 * (3 - have))) - 1)) != 0) return false;
    for (int shift = 16; shift >= 0 && written < n; shift -= 8)
      out[written++] = static_cast<std::uint8_t>(group >> shift);
  }
  return true;
}

}  // namespace morvel_core::detail
