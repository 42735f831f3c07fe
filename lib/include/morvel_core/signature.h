#pragma once
// Signed diffs: the sender signs the diff's identity (the check text's two
// hashes and new size, and the day) with an Ed25519 secret key; a receiver
// that holds the public key applies only diffs that key signed. Since the
// check text names the old and the new file by their hashes, signing it signs
// the result: a diff whose records were changed still fails its check.
//
// Keys travel as short text files, one line each:
//
//   morvel-ed25519-public <44 base64 characters: the 32-byte public key>
//   morvel-ed25519-secret <88 base64 characters: the 64-byte secret key>
//
// (the secret key is the 32-byte seed followed by the public key, as the
// Ed25519 signing operation takes it). Nothing here writes or reads files.
//
// Threads: every function here may be called from several threads at once;
// libsodium is started once for the process, on first use, safely. Where it
// cannot start, the calls that need it (key generation, signing, verifying,
// parse_secret_key) throw Error(out_of_memory). A SecretKey is used by one
// thread at a time while it changes (moved from or into).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_core/check.h"

namespace morvel_core {

struct PublicKey {
  std::array<std::uint8_t, 32> bytes{};
};
bool operator==(const PublicKey& a, const PublicKey& b) noexcept;

// The secret key; its bytes are wiped when it goes, and those of one moved
// from. Move-only, so that the secret exists in as few places as possible.
// Nothing here throws.
class SecretKey {
 public:
  static constexpr std::size_t kSize = 64;
  SecretKey() = default;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  std::array<std::uint8_t, kSize>& bytes() noexcept { return bytes_; }
  const std::array<std::uint8_t, kSize>& bytes() const noexcept { return bytes_; }
  // The public key that belongs to it (its last 32 bytes).
  PublicKey public_key() const noexcept;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

struct KeyPair {
  SecretKey secret;
  PublicKey public_key;
};

// A new key pair from the system's random source. Throws
// Error(out_of_memory) only where the crypto library cannot start.
KeyPair generate_key_pair();

// The one-line texts of the key files, each ending in a line break. Throw
// only Error(out_of_memory).
std::string encode_public_key(const PublicKey& key);
std::string encode_secret_key(const SecretKey& key);
// The key a key file's text holds; nothing for a text that is not one
// (another tag, a key of the wrong length or not in canonical base64,
// anything after the line but blanks and line breaks). A secret key whose
// two halves do not belong together is no secret key either. Only
// parse_secret_key throws, and only where libsodium cannot start.
std::optional<PublicKey> parse_public_key(std::string_view text);
std::optional<SecretKey> parse_secret_key(std::string_view text);

// A short name of a public key, to compare by eye or in a script: "SHA256:"
// and the key's SHA-256 hash in base64 without padding (43 characters), as
// `morvel --keygen` and `ostrid --info` show it. Throws only
// Error(out_of_memory), where libsodium cannot start too.
std::string key_fingerprint(const PublicKey& key);

struct Signature {
  std::array<std::uint8_t, 64> bytes{};
};
bool operator==(const Signature& a, const Signature& b) noexcept;

// What is signed: a diff's identity.
struct DiffIdentity {
  CheckText check;
  std::uint16_t day = 0;
};

// The signature of a diff's identity; the same key and identity always give
// the same signature. key must be a whole secret key (from
// generate_key_pair or parse_secret_key): one whose halves do not belong
// together signs what its public key does not verify, unchecked.
Signature sign_identity(const SecretKey& key, const DiffIdentity& identity);
// Whether signature is key's over identity; false for any key or signature
// that is no valid one.
bool verify_identity(const PublicKey& key, const Signature& signature, const DiffIdentity& identity);

// A signature as text (88 base64 characters) and back; nothing for a text
// that is not exactly one. encode_signature throws only
// Error(out_of_memory), parse_signature never.
std::string encode_signature(const Signature& signature);
std::optional<Signature> parse_signature(std::string_view text);

// A signed check text (a plain diff carries it in its free text):
//
//   XXH128 <old hash> <new hash> <new size> Ed25519 <signature>
//
// the check text (morvel/check.h), a blank, the tag, a blank and the
// signature of the diff's identity in base64. 84 characters at most for the
// check text and 97 for the signature: 181 of the text's 255. Appliers that
// know no signatures read it as a damaged check text or none; they were
// never asked to check one.
inline constexpr std::string_view kSignatureTag = "Ed25519";
// Throws as sign_identity does, and Error(out_of_memory).
std::string compose_signed_check_text(const CheckText& check, std::uint16_t day, const SecretKey& key);
// The signature a well-formed check text carries, unverified; nothing when
// it carries none or is no check text. Never throws.
std::optional<Signature> signature_in_check_text(std::string_view text);
// Whether one of keys signed identity with signature. False for no keys or
// no signature.
bool signed_by_one_of(const std::vector<PublicKey>& keys, const std::optional<Signature>& signature,
                      const DiffIdentity& identity);

}  // namespace morvel_core
