// Ed25519 key pairs and their one-line key files.
#include <sodium.h>

#include <array>
#include <cstring>

#include "common/base64.h"
#include "common/guarded.h"
#include "common/sodium_ready.h"
#include "morvel_core/error.h"
#include "morvel_core/signature.h"

namespace morvel_core {

namespace {

constexpr std::string_view kPublicTag = "morvel-ed25519-public ";
constexpr std::string_view kSecretTag = "morvel-ed25519-secret ";

// libsodium writes keys through bare pointers without knowing the arrays' sizes, so a mismatch has
// to stop the build.
static_assert(crypto_sign_PUBLICKEYBYTES == sizeof(PublicKey::bytes));
static_assert(crypto_sign_SECRETKEYBYTES == SecretKey::kSize);

// The key's characters of a key file's text: after the tag, up to the blanks
// and line breaks that may end it; nothing when the text is not of that form.
std::optional<std::string_view> key_field(std::string_view text, std::string_view tag) {
  // substr shortens itself to what is there, so a text shorter than the tag simply compares
  // unequal.
  if (text.substr(0, tag.size()) != tag) return std::nullopt;
  text.remove_prefix(tag.size());
  const std::size_t end = text.find_first_of(" \t\r\n");
  const std::string_view field = text.substr(0, end);
  // Only blanks may follow the key: "KEY\r\n" gives KEY, while "KEY x" gives nothing. With no
  // blank at all, the field is the whole rest.
  if (end != std::string_view::npos && text.find_first_not_of(" \t\r\n", end) != std::string_view::npos) {
    return std::nullopt;
  }
  return field;
}

}  // namespace

bool operator==(const PublicKey& a, const PublicKey& b) noexcept { return a.bytes == b.bytes; }

// The bytes are copied and the source is then zeroed, so a move leaves the key in one object only.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { sodium_memzero(other.bytes_.data(), kSize); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this test, moving a key onto itself would wipe it.
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), kSize);
  }
  return *this;
}

// A plain memset just before the object goes could be optimised away; sodium_memzero is not.
SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), kSize); }

PublicKey SecretKey::public_key() const noexcept {
  PublicKey key;
  // libsodium's Ed25519 secret key is the 32-byte seed followed by the 32-byte public key, so the
  // last 32 bytes are copied.
  std::memcpy(key.bytes.data(), bytes_.data() + (kSize - key.bytes.size()), key.bytes.size());
  return key;
}

KeyPair generate_key_pair() {
  return detail::guarded([&]() -> KeyPair {
    detail::ensure_sodium_ready();
    KeyPair pair;
    crypto_sign_keypair(pair.public_key.bytes.data(), pair.secret.bytes().data());
    return pair;
  });
}

std::string encode_public_key(const PublicKey& key) {
  return detail::guarded([&]() -> std::string {
    return std::string(kPublicTag) + detail::encode_base64(key.bytes.data(), key.bytes.size()) + "\n";
  });
}

// Hashes the raw key bytes, not the text of the key file, so the tag and line break have no
// influence.
std::string key_fingerprint(const PublicKey& key) {
  return detail::guarded([&]() -> std::string {
    detail::ensure_sodium_ready();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), key.bytes.data(), key.bytes.size());
    std::string text = detail::encode_base64(hash.data(), hash.size());
    // Strips the base64 padding: 32 bytes encode to 44 characters with one '=' at the end, and 43
    // remain.
    text.erase(text.find_last_not_of('=') + 1);
    return "SHA256:" + text;
  });
}

std::string encode_secret_key(const SecretKey& key) {
  return detail::guarded([&]() -> std::string {
    return std::string(kSecretTag) + detail::encode_base64(key.bytes().data(), SecretKey::kSize) + "\n";
  });
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const std::optional<std::string_view> field = key_field(text, kPublicTag);
  PublicKey key;
  if (!field || !detail::decode_base64(*field, key.bytes.data(), key.bytes.size())) return std::nullopt;
  return key;
}

std::optional<SecretKey> parse_secret_key(std::string_view text) {
  const std::optional<std::string_view> field = key_field(text, kSecretTag);
  SecretKey key;
  // The field is tested before it is dereferenced. On failure the key's destructor wipes whatever
  // was decoded so far.
  if (!field || !detail::decode_base64(*field, key.bytes().data(), SecretKey::kSize)) return std::nullopt;
  // The second half must be the public key of the first: a key file put
  // together from two keys would sign what no receiver can verify.
  detail::ensure_sodium_ready();
  PublicKey derived;
  SecretKey scratch;
  // Reads only the seed, the key's first 32 bytes, and computes the public key belonging to it.
  // The secret key it also writes is not needed; scratch wipes it on leaving.
  crypto_sign_seed_keypair(derived.bytes.data(), scratch.bytes().data(), key.bytes().data());
  if (!(derived == key.public_key())) return std::nullopt;
  return key;
}

}  // namespace morvel_core
