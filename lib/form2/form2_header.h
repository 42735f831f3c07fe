#pragma once
// The header of a diff of the second form. Unlike the plain form it names
// both files by size and XXH128, holds 64-bit sizes, and can grow by tagged
// fields. Its first four bytes are the magic number of a zstd skippable
// frame, which no plain diff and no zstd-compressed diff begins with and
// which appliers that know only those forms refuse as a damaged diff.
//
//   offset  size  field
//   0       4     magic 5D 2A 4D 18
//   4       4     header length H: the bytes after this field (54 + fields)
//   8       2     day (1 to 366)
//   10      8     old size
//   18      8     new size
//   26      16    XXH128 of the old file, big-endian (as xxhsum prints it)
//   42      16    XXH128 of the new file, big-endian
//   58      ...   tagged fields: tag (1 byte), length (2 bytes), value
//   4 + H   4     header check: the low 32 bits of XXH3-64 of every byte before it
//
// Integers are little-endian. A tag from 1 to 127 may be skipped by a reader
// that does not know it; one from 128 to 255 must be understood, and a
// reader that does not refuses the diff. Tag 0 is no tag.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morvel_core/check.h"
#include "morvel_core/signature.h"

namespace morvel_core::detail {

inline constexpr std::uint8_t kForm2Magic[4] = {0x5D, 0x2A, 0x4D, 0x18};
// Magic and header length.
inline constexpr std::size_t kForm2Lead = 8;
// Day, sizes and hashes, and the header check.
inline constexpr std::size_t kForm2Fixed = 2 + 8 + 8 + 16 + 16;
inline constexpr std::size_t kForm2Check = 4;
inline constexpr std::size_t kForm2MinHeader = kForm2Lead + kForm2Fixed + kForm2Check;
// The tagged fields take at most this much, so that a header is read in
// bounded memory.
inline constexpr std::size_t kForm2MaxHeader = std::size_t{64} * 1024;

// Tag of the signature field: an Ed25519 signature (64 bytes) of the diff's
// identity (morvel/signature.h). A reader with no key to check it with
// skips it.
inline constexpr std::uint8_t kForm2SignatureTag = 1;

// Tag of the signer field: the 32-byte Ed25519 public key whose secret key
// made the signature, so that a reader can tell who signed without holding
// the key. Never what a signature is checked against: the reader's own
// keys are.
inline constexpr std::uint8_t kForm2SignerTag = 2;

struct Form2Field {
  std::uint8_t tag = 0;
  std::vector<std::uint8_t> value;  // at most 65535 bytes
};

struct Form2Header {
  std::uint16_t day = 0;
  std::uint64_t old_size = 0;
  CheckText check;  // both hashes and the new size
  std::vector<Form2Field> fields;
};

// The signature a header carries; nothing without one.
std::optional<Signature> form2_signature(const Form2Header& header);

// The signer a header names; nothing without one, or with one not of a
// public key's length (a field this reader then passes over, as an older
// one passes over the field).
std::optional<PublicKey> form2_signer(const Form2Header& header);

// The header's check text as an applier shows it: with its signature where
// it carries one (as a plain diff's signed check text reads).
std::string form2_check_text(const Form2Header& header);

// Whether the bytes begin with the magic number (n may be below 4).
bool starts_form2(const std::uint8_t* bytes, std::size_t n);

// The whole header, check included.
std::vector<std::uint8_t> encode_form2_header(const Form2Header& header);

// The header's length in bytes as its first eight bytes tell it; nothing
// when it is out of range.
std::optional<std::size_t> form2_header_length(std::span<const std::uint8_t> lead);

// Decodes a whole header; throws Error(damaged_diff) when its check fails, a
// field is malformed or out of range, or a tag it must understand is not
// one it knows.
Form2Header decode_form2_header(std::span<const std::uint8_t> bytes);

}  // namespace morvel_core::detail
