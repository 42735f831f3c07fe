#pragma once
// The check text: what the creator writes into a diff's free text so that
// an applier can prove the rebuilt file right, beyond the trailer's file
// CRC (an XOR of words, which differences that cancel out pass unseen).
// Appliers that do not know it ignore the free text, as the format says.
//
// Syntax, ASCII, single blanks between the fields and nothing else:
//
//   XXH128 <old hash> <new hash> <new size>
//
// the tag, the 128-bit XXH3 hash (XXH128) of the old file and of the new
// file, each as the 32 lower-case hex digits that `xxhsum -H2 FILE` prints,
// and the new file's size in decimal without leading zeros. A text that
// begins with the tag (in any letter case) is meant as one: if it is not
// exactly of this form it is a damaged check text, and the diff a faulty
// one. Any other text is no check text, and appliers ignore it.
//
// Threads: the free functions are safe on any thread at once (each hashes
// through its own state); a Hasher is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morvel_core/stream.h"

namespace morvel_core {

struct Hash128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const Hash128& a, const Hash128& b) { return a.high == b.high && a.low == b.low; }
  friend bool operator!=(const Hash128& a, const Hash128& b) { return !(a == b); }
};

struct CheckText {
  Hash128 old_hash;
  Hash128 new_hash;
  std::uint64_t new_size = 0;
  friend bool operator==(const CheckText& a, const CheckText& b) {
    return a.old_hash == b.old_hash && a.new_hash == b.new_hash && a.new_size == b.new_size;
  }
  friend bool operator!=(const CheckText& a, const CheckText& b) { return !(a == b); }
};

inline constexpr std::string_view kCheckTag = "XXH128";

// The check text of these fields; any values. Throws only
// Error(out_of_memory).
std::string compose_check_text(const CheckText& check);
// The fields of a well-formed check text, signed ones (morvel/signature.h)
// included, whose signature must then be well-formed base64 (it is not
// verified); nothing for any other text. Sizes from 2^63 on are not taken.
// Never throws.
std::optional<CheckText> parse_check_text(std::string_view text);
// Whether a text begins with the tag, in any letter case: a check text, or a
// damaged one when parse_check_text does not take it. Never throws.
bool claims_check_text(std::string_view text);

// XXH128 of bytes given piece by piece. A moved-from Hasher may only be
// assigned to or destroyed.
class Hasher {
 public:
  // Throws Error(out_of_memory) when its state cannot be allocated.
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  // Takes the next n bytes from data (null only where n is 0). Never throws.
  void update(const std::uint8_t* data, std::size_t n);
  // The hash of the bytes taken so far; taking more may follow. Never throws.
  Hash128 digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// XXH128 of a whole source: size() bytes, read from offset 0 on. Throws
// Error(io_error) when the source delivers fewer, what the source throws,
// and Error(out_of_memory).
Hash128 hash_of(RandomAccessSource& source);

// Whether a file (the rebuilt one) is what the check text says the new file
// is: its size and its hash. A file of another size is not read. Throws as
// hash_of does.
bool matches_new_file(const CheckText& check, RandomAccessSource& file);

}  // namespace morvel_core
