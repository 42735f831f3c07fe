/*
 * Composes and strictly parses the one-line text that records the hash of an old file, the hash of
 * a new one and the new one's size. Composing fills fixed-width hex fields after a tag, so parsing
 * can cut the hashes out by position and has to search only for the end of the size. A signature
 * after the size is tested for form alone; whether it verifies is decided elsewhere. A separate,
 * looser test looks at nothing but the tag.
 */
#include <charconv>
#include <cstdio>

#include "common/guarded.h"
#include "morvel_core/check.h"
#include "morvel_core/limits.h"
#include "morvel_core/signature.h"

namespace morvel_core {

namespace {

constexpr std::size_t kHexDigits = 32;

void append_hex(std::string& text, const Hash128& hash) {
  char digits[kHexDigits + 1];
  // Zero padding keeps each half at 16 digits, so a high half of 1 becomes 0000000000000001. The
  // buffer's extra byte takes the terminating zero, which is not appended.
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash.high),
                static_cast<unsigned long long>(hash.low));
  text.append(digits, kHexDigits);
}

std::optional<std::uint64_t> hex64(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    std::uint64_t nibble;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<std::uint64_t>(c - 'a') + 10;
    } else {
      return std::nullopt;
    }
    // The shift binds tighter than the or: "1f" gives 1, then 16 | 15 = 31. hash_field passes 16
    // digits at a time, so no bits are shifted out.
    value = value << 4 | nibble;
  }
  return value;
}

// A field of exactly 32 lower-case hex digits.
std::optional<Hash128> hash_field(std::string_view field) {
  if (field.size() != kHexDigits) return std::nullopt;
  const std::optional<std::uint64_t> high = hex64(field.substr(0, 16));
  const std::optional<std::uint64_t> low = hex64(field.substr(16));
  if (!high || !low) return std::nullopt;
  return Hash128{*high, *low};
}

// A decimal size without leading zeros, below 2^63 (the largest a file can
// have; a plain diff's own limit is its applier's to check).
std::optional<std::uint64_t> size_field(std::string_view field) {
  // 2^63 - 1 has 19 digits, and even nineteen nines fit in 64 bits, so the conversion below cannot
  // overflow. "0" passes, "007" does not.
  if (field.empty() || field.size() > 19 || (field.size() > 1 && field[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops quietly at the first character that is no digit: "12x" yields 12 without an
  // error, and only the end pointer gives it away.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  if (value >= std::uint64_t{1} << 63) return std::nullopt;
  return value;
}

}  // namespace

std::string compose_check_text(const CheckText& check) {
  return detail::guarded([&]() -> std::string {
    std::string text(kCheckTag);
    text += ' ';
    append_hex(text, check.old_hash);
    text += ' ';
    append_hex(text, check.new_hash);
    // A blank, at most 20 digits and the terminating zero need 22 bytes.
    char size[24];
    std::snprintf(size, sizeof size, " %llu", static_cast<unsigned long long>(check.new_size));
    return text + size;
  });
}

std::optional<CheckText> parse_check_text(std::string_view text) {
  // The tag and two hashes with their blanks have fixed places.
  constexpr std::size_t kOld = kCheckTag.size() + 1;
  constexpr std::size_t kNew = kOld + kHexDigits + 1;
  constexpr std::size_t kSize = kNew + kHexDigits + 1;
  // The length test must come first: it keeps the indexing within the text and leaves at least one
  // character for the size.
  if (text.size() <= kSize || text.substr(0, kCheckTag.size()) != kCheckTag || text[kOld - 1] != ' ' ||
      text[kNew - 1] != ' ' || text[kSize - 1] != ' ') {
    return std::nullopt;
  }
  const std::optional<Hash128> old_hash = hash_field(text.substr(kOld, kHexDigits));
  const std::optional<Hash128> new_hash = hash_field(text.substr(kNew, kHexDigits));
  // A signature may follow the size; it is checked only where asked for,
  // but must be one.
  std::string_view size = text.substr(kSize);
  const std::size_t blank = size.find(' ');
  if (blank != std::string_view::npos) {
    const std::string_view rest = size.substr(blank + 1);
    if (rest.substr(0, kSignatureTag.size()) != kSignatureTag || rest.size() <= kSignatureTag.size() ||
        rest[kSignatureTag.size()] != ' ' || !parse_signature(rest.substr(kSignatureTag.size() + 1))) {
      return std::nullopt;
    }
    size = size.substr(0, blank);
  }
  const std::optional<std::uint64_t> new_size = size_field(size);
  if (!old_hash || !new_hash || !new_size) return std::nullopt;
  return CheckText{*old_hash, *new_hash, *new_size};
}

// Folds only the text's letters to upper case, so ignoring case relies on a tag without lower-case
// letters. Nothing after the tag is looked at.
bool claims_check_text(std::string_view text) {
  if (text.size() < kCheckTag.size()) return false;
  for (std::size_t i = 0; i < kCheckTag.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kCheckTag[i]) return false;
  }
  return true;
}

}  // namespace morvel_core
