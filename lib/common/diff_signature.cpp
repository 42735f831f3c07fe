// Signatures over a diff's identity.
#include <sodium.h>

#include "common/base64.h"
#include "common/guarded.h"
#include "common/sodium_ready.h"
#include "morvel_core/signature.h"

namespace morvel_core {

namespace {

// The signed message: a domain tag, so that a signature made for anything
// else never passes here, then the identity's fields in fixed widths (hashes
// with their high half first, as the check text writes them; size and day
// little-endian).
constexpr char kDomain[] = "morvel diff identity 1";
// 23 bytes of domain, its terminating zero included, and 42 of fields make 65. message_of writes
// through an unchecked pointer, so a field added there must be counted here too.
constexpr std::size_t kMessageSize = sizeof kDomain + 16 + 16 + 8 + 2;

using Message = std::array<std::uint8_t, kMessageSize>;

// Takes the pointer by reference and leaves it behind the eight bytes written, so that calls can
// follow one another.
void put_be64(std::uint8_t*& at, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(value >> shift);
}

// Signing and verifying both build their message here. Changing a field's order, width or byte
// order makes every signature already given out fail.
Message message_of(const DiffIdentity& identity) {
  Message message{};
  std::uint8_t* at = message.data();
  for (const char c : kDomain) *at++ = static_cast<std::uint8_t>(c);  // the terminating zero included
  put_be64(at, identity.check.old_hash.high);
  put_be64(at, identity.check.old_hash.low);
  put_be64(at, identity.check.new_hash.high);
  put_be64(at, identity.check.new_hash.low);
  // Low byte first: a size of 258 becomes 02 01 and six zeros.
  for (int shift = 0; shift < 64; shift += 8) *at++ = static_cast<std::uint8_t>(identity.check.new_size >> shift);
  *at++ = static_cast<std::uint8_t>(identity.day);
  *at++ = static_cast<std::uint8_t>(identity.day >> 8);
  return message;
}

}  // namespace

bool operator==(const Signature& a, const Signature& b) noexcept { return a.bytes == b.bytes; }

Signature sign_identity(const SecretKey& key, const DiffIdentity& identity) {
  return detail::guarded([&]() -> Signature {
    detail::ensure_sodium_ready();
    const Message message = message_of(identity);
    Signature signature;
    // The length pointer may be null because a detached Ed25519 signature has a fixed size.
    crypto_sign_detached(signature.bytes.data(), nullptr, message.data(), message.size(), key.bytes().data());
    return signature;
  });
}

// Returns false for a signature that does not match, and throws only when libsodium cannot start.
// The day is part of the message, so the right hashes with another day fail as well.
bool verify_identity(const PublicKey& key, const Signature& signature, const DiffIdentity& identity) {
  detail::ensure_sodium_ready();
  const Message message = message_of(identity);
  return crypto_sign_verify_detached(signature.bytes.data(), message.data(), message.size(), key.bytes.data()) == 0;
}

std::string encode_signature(const Signature& signature) {
  return detail::guarded(
      [&]() -> std::string { return detail::encode_base64(signature.bytes.data(), signature.bytes.size()); });
}

// The day is signed but not written into the text, so whoever verifies it must supply the same day
// from elsewhere.
std::string compose_signed_check_text(const CheckText& check, std::uint16_t day, const SecretKey& key) {
  return detail::guarded([&]() -> std::string {
    return compose_check_text(check) + " " + std::string(kSignatureTag) + " " +
           encode_signature(sign_identity(key, DiffIdentity{check, day}));
  });
}

// Parsing first settles that the text is well formed, but it also accepts one without a signature;
// the search then finds no tag and the result is empty.
std::optional<Signature> signature_in_check_text(std::string_view text) {
  if (!parse_check_text(text)) return std::nullopt;
  // The tag between blanks; found in place, so that nothing is allocated.
  for (std::size_t tag = text.find(kSignatureTag); tag != std::string_view::npos;
       tag = text.find(kSignatureTag, tag + 1)) {
    const std::size_t after = tag + kSignatureTag.size();
    // Blanks are required on both sides so that the same letters inside a longer word do not
    // count. The bounds are tested before each character is read.
    if (tag > 0 && text[tag - 1] == ' ' && after < text.size() && text[after] == ' ') {
      return parse_signature(text.substr(after + 1));
    }
  }
  return std::nullopt;
}

// One matching key is enough and ends the search; a missing signature or an empty key list gives
// false.
bool signed_by_one_of(const std::vector<PublicKey>& keys, const std::optional<Signature>& signature,
                      const DiffIdentity& identity) {
  if (!signature) return false;
  for (const PublicKey& key : keys) {
    if (verify_identity(key, *signature, identity)) return true;
  }
  return false;
}

// Success means only that the text decoded into a signature's bytes. Whether they sign anything is
// for verify_identity to tell.
std::optional<Signature> parse_signature(std::string_view text) {
  Signature signature;
  if (!detail::decode_base64(text, signature.bytes.data(), signature.bytes.size())) return std::nullopt;
  return signature;
}

}  // namespace morvel_core
