// Keys, their files' texts, and signatures over a diff's identity.
#include <gtest/gtest.h>

#include <string>

#include "form2/form2_bytes.h"
#include "form2/form2_header.h"
#include "morvel_core/apply.h"
#include "morvel_core/create.h"
#include "morvel_core/diff_info.h"
#include "morvel_core/error.h"
#include "morvel_core/signature.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

// The identity the first two tests sign: an old hash, the new hash {5, 6}, a new size of 1,048,576
// bytes and the day 93. It is constant, so a test that needs another identity changes a copy.
const DiffIdentity kIdentity{{{0x0123456789abcdefull, 0xfedcba9876543210ull}, {5, 6}, 1'048'576}, 93};

TEST(Signature, SignedIdentityVerifiesWithItsKeyAlone) {
  const KeyPair pair = generate_key_pair();
  const KeyPair other = generate_key_pair();
  EXPECT_FALSE(pair.public_key == other.public_key);
  // The secret key yields its public key by itself, so a caller who holds only the secret can
  // still tell which key its signatures verify with.
  EXPECT_TRUE(pair.secret.public_key() == pair.public_key);

  const Signature signature = sign_identity(pair.secret, kIdentity);
  EXPECT_TRUE(sign_identity(pair.secret, kIdentity) == signature);  // deterministic
  EXPECT_TRUE(verify_identity(pair.public_key, signature, kIdentity));
  EXPECT_FALSE(verify_identity(other.public_key, signature, kIdentity));

  // Every field of the identity is signed.
  const auto changed = [](auto change) {
    // Each change starts from a fresh copy of the signed identity, so exactly one field differs
    // and a refusal can be put down to that field alone.
    DiffIdentity identity = kIdentity;
    change(identity);
    return identity;
  };
  // The flipped bits lie at both ends of the 64-bit halves, so a hash cut to 32 bits before
  // signing would show. The two days do the same for the day's two bytes: 94 differs from 93 in
  // the low byte, while 93 + 256 = 349 keeps the low byte 93 and is refused only if the high byte
  // is signed too.
  const DiffIdentity others[] = {
      changed([](DiffIdentity& i) { i.check.old_hash.high ^= 1; }),
      changed([](DiffIdentity& i) { i.check.old_hash.low ^= 1ull << 63; }),
      changed([](DiffIdentity& i) { i.check.new_hash.high ^= 1ull << 40; }),
      changed([](DiffIdentity& i) { i.check.new_hash.low ^= 2; }),
      changed([](DiffIdentity& i) { i.check.new_size += 1; }),
      changed([](DiffIdentity& i) { i.day = 94; }),
      changed([](DiffIdentity& i) { i.day = static_cast<std::uint16_t>(93 + 256); }),
  };
  for (const DiffIdentity& identity : others) EXPECT_FALSE(verify_identity(pair.public_key, signature, identity));

  // A step of 37 shares no factor with 8, so the flipped bit moves about within its byte: bit 37
  // is bit 5 of byte 4, bit 74 is bit 2 of byte 9. The 512 bits get 14 flips, 0 to 481, seven of
  // them in each 32-byte half of the signature.
  for (std::size_t bit = 0; bit < signature.bytes.size() * 8; bit += 37) {
    Signature flipped = signature;
    flipped.bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(verify_identity(pair.public_key, flipped, kIdentity)) << "bit " << bit;
  }
}

TEST(Signature, KeysAndSignaturesRoundTripAsText) {
  const KeyPair pair = generate_key_pair();
  const std::string public_text = encode_public_key(pair.public_key);
  const std::string secret_text = encode_secret_key(pair.secret);
  EXPECT_EQ(public_text.rfind("morvel-ed25519-public ", 0), 0u);
  // The prefix with its blank takes 22 characters, the 32 bytes of the key 44 in base64, and the
  // line break one. A secret key has 64 bytes, hence 88 characters below.
  EXPECT_EQ(public_text.size(), 22u + 44u + 1u);
  EXPECT_EQ(secret_text.rfind("morvel-ed25519-secret ", 0), 0u);
  EXPECT_EQ(secret_text.size(), 22u + 88u + 1u);

  const std::optional<PublicKey> public_key = parse_public_key(public_text);
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(*public_key == pair.public_key);
  std::optional<SecretKey> secret = parse_secret_key(secret_text);
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->bytes() == pair.secret.bytes());
  // Without the line break, or with CR LF and trailing blanks, as editors leave them.
  EXPECT_TRUE(parse_public_key(public_text.substr(0, public_text.size() - 1)));
  EXPECT_TRUE(parse_secret_key(secret_text.substr(0, secret_text.size() - 1) + " \r\n\n"));

  // Signed with the key that was read back from text, not with the generated one. The signature's
  // text is bare base64, with neither prefix nor line break: 64 bytes give 88 characters.
  const Signature signature = sign_identity(*secret, kIdentity);
  const std::string signature_text = encode_signature(signature);
  EXPECT_EQ(signature_text.size(), 88u);
  EXPECT_TRUE(parse_signature(signature_text) == signature);
}

TEST(Signature, TextsThatAreNoKeyAreRefused) {
  const KeyPair pair = generate_key_pair();
  const std::string pub = encode_public_key(pair.public_key);
  const std::string sec = encode_secret_key(pair.secret);
  // The base64 alone, cut out behind the 22 characters of the prefix, so that each case below can
  // spoil either the prefix or the field and leave the other whole.
  const std::string pub_field = pub.substr(22, 44);
  const std::string sec_field = sec.substr(22, 88);
  const KeyPair other = generate_key_pair();
  const std::string not_public[] = {
      "",
      sec,                                                       // a secret key where a public one belongs
      "morvel-ed25519-public\n",                                 // no key
      "morvel-ed25519-public " + pub_field.substr(1),            // one character short
      "morvel-ed25519-public " + pub_field + "A",                // one too many
      "morvel-ed25519-public " + pub_field.substr(0, 43) + "B",  // not canonical: unused bits set
      "morvel-ed25519-public " + pub_field.substr(0, 10) + "*" + pub_field.substr(11),
      "morvel-ed25519-public  " + pub_field,  // two blanks
      "MORVEL-ED25519-PUBLIC " + pub_field,
      "morvel-ed25519-public " + pub_field + " trailing",
      "morvel-ed25519-public " + pub_field + "\nsecond line",
  };
  for (const std::string& text : not_public) EXPECT_FALSE(parse_public_key(text)) << text;

  // Base64 holds 3 bytes in 4 characters, so the first 44 characters cover bytes 0 to 32: the
  // whole seed and one byte of the public half. The other key's last 44 characters replace the
  // rest. The text has the right length and alphabet, and only comparing the public half with the
  // seed can refuse it.
  std::string halves = sec_field;
  halves.replace(44, 44, encode_secret_key(other.secret).substr(22 + 44, 44));
  const std::string not_secret[] = {
      "",
      pub,
      "morvel-ed25519-secret " + sec_field.substr(0, 84),  // 3 bytes short
      "morvel-ed25519-secret " + sec_field + "AAAA",       // 3 bytes too many
      "morvel-ed25519-secret " + halves,                   // seed of one key, public half of another
  };
  for (const std::string& text : not_secret) EXPECT_FALSE(parse_secret_key(text)) << text;

  EXPECT_FALSE(parse_signature(""));
  // Parsing judges the form alone, so zeros pass here although nobody signed anything with them.
  // 64 bytes are 21 groups of 3 and one byte over: 84 characters, then 2 more and "==". A single
  // "=" would mean 65 bytes, and 84 characters without padding 63.
  EXPECT_TRUE(parse_signature(std::string(86, 'A') + "=="));  // 64 zero bytes
  EXPECT_FALSE(parse_signature(std::string(87, 'A') + "="));  // 64 bytes end in two "="
  EXPECT_FALSE(parse_signature(std::string(86, 'A') + "Q="));
  EXPECT_FALSE(parse_signature(std::string(84, 'A')));
}

// The library's own calls: signing is an option of creating, the keys to
// accept one of applying.
TEST(Signature, CreatingSignsAndApplyingAcceptsOnlyTheKeysGiven) {
  const Bytes old_bytes = random_bytes(20000, 1);
  Bytes new_bytes = old_bytes;
  new_bytes[5000] ^= 0xFF;
  // Not const, because the secret is moved into the options below. After that only the public half
  // of the pair may be used.
  KeyPair pair = generate_key_pair();
  const KeyPair other = generate_key_pair();
  MemorySource old_file(old_bytes), new_file(new_bytes);
  CreateOptions options;
  // The form has to be named: options left alone give the second form, as the test of the named
  // signer uses it, whereas this test looks for the signature in the check text.
  options.form = DiffForm::plain;
  options.day = 93;
  options.signing_key = std::make_shared<const SecretKey>(std::move(pair.secret));
  VectorSink diff;
  const CreateResult made = create_diff(old_file, new_file, diff, options);
  EXPECT_TRUE(signature_in_check_text(made.text));

  // Each call applies the same diff with fresh sources and a fresh sink, so a refused attempt
  // leaves nothing behind for another. An error from apply_diff passes through to the caller.
  const auto apply = [&](std::vector<PublicKey> keys) {
    MemorySource old_again(old_bytes), diff_source(diff.bytes());
    VectorSink result;
    ApplyOptions apply_options;
    apply_options.accepted_keys = std::move(keys);
    apply_diff(old_again, diff_source, result, apply_options);
    return result.bytes();
  };
  // The signer stands second in the list: one matching key is enough, wherever it stands.
  EXPECT_EQ(apply({other.public_key, pair.public_key}), new_bytes);
  try {
    apply({other.public_key});
    ADD_FAILURE() << "a diff signed by another key was applied";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Errc::bad_signature);
  }

  // The signing key is still set in these options. Without a check text the plain form has no
  // place for the signature, and creating must fail rather than leave the diff unsigned.
  options.header_text = HeaderText::none;
  VectorSink plain;
  try {
    create_diff(old_file, new_file, plain, options);
    ADD_FAILURE() << "a signature without a check text";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Errc::bad_argument);
  }
}

// A diff of the second form names its signer beside the signature, so that
// a reader without the key can tell who signed it; the name is believed
// only where the signature verifies with it, and never decides what is
// applied.
TEST(Signature, SecondFormNamesItsSigner) {
  const Bytes old_bytes = random_bytes(20000, 3);
  Bytes new_bytes = old_bytes;
  new_bytes[700] ^= 0x0F;
  KeyPair pair = generate_key_pair();
  // Copied before the secret is moved out of the pair, to compare with the name read from the
  // diff.
  const PublicKey signer = pair.public_key;
  const KeyPair other = generate_key_pair();
  MemorySource old_file(old_bytes), new_file(new_bytes);
  CreateOptions options;
  options.day = 93;
  options.signing_key = std::make_shared<const SecretKey>(std::move(pair.secret));
  VectorSink diff;
  create_diff(old_file, new_file, diff, options);

  const auto info_of = [](const Bytes& bytes) {
    MemorySource source(bytes);
    return read_diff_info(source);
  };
  const DiffInfo info = info_of(diff.bytes());
  ASSERT_TRUE(info.named_signer);
  EXPECT_EQ(*info.named_signer, signer);
  EXPECT_TRUE(info.named_signer_verified);
  const std::string fingerprint = key_fingerprint(signer);
  EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u);
  // A SHA-256 hash has 32 bytes, which is 43 characters of base64 without the padding "=", after
  // the 7 of "SHA256:".
  EXPECT_EQ(fingerprint.size(), 7u + 43u);
  EXPECT_NE(fingerprint, key_fingerprint(other.public_key));

  // Another key put in its place: the signature does not verify with it.
  detail::Form2Header header = detail::decode_form2_header(
      std::span<const std::uint8_t>(diff.bytes().data(), 8 + detail::load_le32(diff.bytes().data() + 4)));
  // Only the signer's value is exchanged; the signature field stays as the first key made it.
  for (detail::Form2Field& field : header.fields) {
    if (field.tag == detail::kForm2SignerTag)
      field.value.assign(other.public_key.bytes.begin(), other.public_key.bytes.end());
  }
  // The header is encoded anew instead of patched in place, since a header with a changed byte is
  // refused when decoded. The body follows unchanged; it begins after 8 bytes and the length
  // stored at offset 4.
  Bytes forged = detail::encode_form2_header(header);
  forged.insert(forged.end(), diff.bytes().begin() + 8 + detail::load_le32(diff.bytes().data() + 4),
                diff.bytes().end());
  // A name that does not verify is no error when reading the info: it is still reported, with the
  // flag telling that it is unproven.
  const DiffInfo forged_info = info_of(forged);
  EXPECT_EQ(*forged_info.named_signer, other.public_key);
  EXPECT_FALSE(forged_info.named_signer_verified);
  // What is applied is decided by the reader's keys alone.
  MemorySource old_again(old_bytes), forged_source(forged);
  VectorSink result;
  ApplyOptions accepting_other;
  // The accepted key is the very one the header now names, so applying would succeed if the name
  // counted. The signature was made with the first key and does not verify with this one.
  accepting_other.accepted_keys = {other.public_key};
  EXPECT_THROW(apply_diff(old_again, forged_source, result, accepting_other), Error);
}

}  // namespace
}  // namespace morvel_core::test
