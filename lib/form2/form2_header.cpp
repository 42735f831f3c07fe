/*
 * Turns a Form2Header into the bytes at the head of a diff and back. Encoding lays out magic,
 * length, fixed fields and tagged fields, then a checksum over all of them. A reader first gets
 * the header's length from its lead, then passes exactly that many bytes to the decoder, which
 * throws damaged_diff on whatever breaks the layout. The signature and signer are looked up among
 * the decoded tagged fields.
 */
#include "form2/form2_header.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "form2/form2_bytes.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

[[noreturn]] void damaged() { throw Error(Errc::damaged_diff, FileRole::diff); }

void store_hash(std::uint8_t* p, const Hash128& hash) {
  store_be64(p, hash.high);
  store_be64(p + 8, hash.low);
}

Hash128 load_hash(const std::uint8_t* p) { return Hash128{load_be64(p), load_be64(p + 8)}; }

// Keeps the low 32 bits of the 64-bit hash. It detects accidental damage; it is unkeyed, so it
// proves nothing about who wrote the header.
std::uint32_t header_check(const std::uint8_t* bytes, std::size_t n) {
  return static_cast<std::uint32_t>(XXH3_64bits(bytes, n));
}

}  // namespace

bool starts_form2(const std::uint8_t* bytes, std::size_t n) {
  return n >= sizeof kForm2Magic && std::memcmp(bytes, kForm2Magic, sizeof kForm2Magic) == 0;
}

std::vector<std::uint8_t> encode_form2_header(const Form2Header& header) {
  std::vector<std::uint8_t> bytes(kForm2Lead + kForm2Fixed);
  std::memcpy(bytes.data(), kForm2Magic, sizeof kForm2Magic);
  std::uint8_t* p = bytes.data() + kForm2Lead;
  store_le16(p, header.day);
  store_le64(p + 2, header.old_size);
  store_le64(p + 10, header.check.new_size);
  store_hash(p + 18, header.check.old_hash);
  store_hash(p + 34, header.check.new_hash);
  // Each field is a tag byte, a two-byte length and the value, so a 5-byte value takes 8 bytes.
  // The resize may move the buffer: p is not used from here on, and positions are taken by index.
  for (const Form2Field& field : header.fields) {
    if (field.tag == 0 || field.value.size() > 0xFFFF) throw Error(Errc::text_too_long);
    const std::size_t at = bytes.size();
    bytes.resize(at + 3 + field.value.size());
    bytes[at] = field.tag;
    store_le16(bytes.data() + at + 1, static_cast<std::uint16_t>(field.value.size()));
    std::copy(field.value.begin(), field.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 3));
  }
  if (bytes.size() + kForm2Check > kForm2MaxHeader) throw Error(Errc::text_too_long);
  // The length counts what follows the lead, including the check not yet appended. It must be in
  // place before the check is computed, which covers it too.
  store_le32(bytes.data() + 4, static_cast<std::uint32_t>(bytes.size() + kForm2Check - kForm2Lead));
  const std::uint32_t check = header_check(bytes.data(), bytes.size());
  bytes.resize(bytes.size() + kForm2Check);
  store_le32(bytes.data() + bytes.size() - kForm2Check, check);
  return bytes;
}

// Needs only the lead, so a caller can learn how much to read before holding the whole header. The
// bounds keep a damaged length from asking for an oversized read.
std::optional<std::size_t> form2_header_length(std::span<const std::uint8_t> lead) {
  if (lead.size() < kForm2Lead || !starts_form2(lead.data(), lead.size())) return std::nullopt;
  const std::size_t length = kForm2Lead + load_le32(lead.data() + 4);
  if (length < kForm2MinHeader || length > kForm2MaxHeader) return std::nullopt;
  return length;
}

Form2Header decode_form2_header(std::span<const std::uint8_t> bytes) {
  const std::optional<std::size_t> length = form2_header_length(bytes);
  // The span must be the header exactly: trailing bytes are refused as well as missing ones.
  if (!length || *length != bytes.size()) damaged();
  const std::size_t checked = bytes.size() - kForm2Check;
  if (header_check(bytes.data(), checked) != load_le32(bytes.data() + checked)) damaged();
  Form2Header header;
  const std::uint8_t* p = bytes.data() + kForm2Lead;
  header.day = load_le16(p);
  header.old_size = load_le64(p + 2);
  header.check.new_size = load_le64(p + 10);
  header.check.old_hash = load_hash(p + 18);
  header.check.new_hash = load_hash(p + 34);
  if (header.day < 1 || header.day > 366) damaged();
  // Sizes beyond 2^63 name no file anyone has; refusing them keeps every
  // offset within a signed 64-bit number.
  if (header.old_size >> 63 != 0 || header.check.new_size >> 63 != 0) damaged();
  for (std::size_t at = kForm2Lead + kForm2Fixed; at < checked;) {
    if (checked - at < 3) damaged();
    Form2Field field;
    field.tag = bytes[at];
    const std::size_t size = load_le16(bytes.data() + at + 1);
    // At least three bytes are left here, so the subtraction cannot wrap. With 10 left, a value of
    // up to 7 fits.
    if (field.tag == 0 || checked - at - 3 < size) damaged();
    // No field is required yet: one this reader must understand is one of
    // a later form.
    if (field.tag >= 128) damaged();
    // A signature of another length, or a second one, is none to check.
    if (field.tag == kForm2SignatureTag && (size != sizeof(Signature::bytes) || form2_signature(header))) damaged();
    field.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 3 + size));
    // Added only after the checks, so the search for a second signature sees earlier fields alone.
    header.fields.push_back(std::move(field));
    at += 3 + size;
  }
  return header;
}

std::optional<Signature> form2_signature(const Form2Header& header) {
  for (const Form2Field& field : header.fields) {
    // The length test also keeps the copy within signature.bytes for headers that were not decoded
    // here.
    if (field.tag != kForm2SignatureTag || field.value.size() != sizeof(Signature::bytes)) continue;
    Signature signature;
    std::copy(field.value.begin(), field.value.end(), signature.bytes.begin());
    return signature;
  }
  return std::nullopt;
}

std::optional<PublicKey> form2_signer(const Form2Header& header) {
  for (const Form2Field& field : header.fields) {
    if (field.tag != kForm2SignerTag) continue;
    // The first signer field decides: if its length is wrong, later ones are not tried.
    if (field.value.size() != sizeof(PublicKey::bytes)) return std::nullopt;
    PublicKey key;
    std::copy(field.value.begin(), field.value.end(), key.bytes.begin());
    return key;
  }
  return std::nullopt;
}

// Without a signature the text is the composed check alone.
std::string form2_check_text(const Form2Header& header) {
  std::string text = compose_check_text(header.check);
  if (const std::optional<Signature> signature = form2_signature(header)) {
    text += ' ';
    text += kSignatureTag;
    text += ' ';
    text += encode_signature(*signature);
  }
  return text;
}

}  // namespace morvel_core::detail
