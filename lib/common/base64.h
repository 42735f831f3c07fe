#pragma once
// Base64 (RFC 4648, with padding) for key files and signatures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel_core::detail {

std::string encode_base64(const std::uint8_t* data, std::size_t n);
// Decodes exactly n bytes from text, which must be their canonical encoding
// and nothing else (padding included, no blanks); false otherwise, with
// nothing promised of out.
bool decode_base64(std::string_view text, std::uint8_t* out, std::size_t n);

}  // namespace morvel_core::detail
