// The C interface's calls that need no handle: the version, what a diff
// says of itself, and new keys.
#include <cstring>
#include <optional>
#include <string>

#include "c_api/c_errors.h"
#include "codec/diff_decoder.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_info.h"
#include "morvel_core/file_stream.h"
#include "morvel_core/signature.h"

using morvel_core::c_api::guarded;
using morvel_core::c_api::require;

// Reads facts from diffs, and makes and names keys, for C callers. A diff's facts are read once
// into this object, which the get, text and signed_by calls then query without changing it, until
// the caller frees it. Calls that can fail run inside guarded with no error record, so the
// returned code is all the caller learns. A buffer that is too small is noted in a variable beside
// the guarded body, since that body can only return nothing or throw.
struct morvel_diff_info {
  morvel_core::DiffInfo info;
};

namespace {

// Copies text with its zero byte into a buffer of capacity bytes; false when
// it does not fit (the buffer is then left alone).
bool copy_text(const std::string& text, char* buffer, std::size_t capacity) {
  // Equal sizes do not fit either, because the zero byte needs room: a 32-character hash takes a
  // capacity of 33.
  if (text.size() >= capacity) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

extern "C" {

unsigned morvel_version_number(void) { return MORVEL_VERSION_NUMBER; }

const char* morvel_version_string(void) { return MORVEL_VERSION_STRING; }

// Both outputs are optional: a null day or text is skipped.
int morvel_diff_header(const char* diff_path, uint16_t* day, char* text, size_t text_size) {
  int too_small = MORVEL_OK;
  const int code = guarded(nullptr, [&] {
    require(diff_path);
    // A buffer of size 0 could not hold even the empty string, so it counts as a wrong argument
    // here rather than as a small buffer.
    if (text != nullptr && text_size == 0) throw morvel_core::Error(morvel_core::Errc::bad_argument);
    morvel_core::FileSource diff(diff_path, morvel_core::FileRole::diff);
    morvel_core::detail::DiffDecoder decoder(diff);
    const morvel_core::HeaderRead& header = decoder.read_header(morvel_core::HeaderField::day);
    if (!header.has(morvel_core::HeaderField::day))
      throw morvel_core::Error(morvel_core::Errc::short_header, morvel_core::FileRole::diff);
    const std::string& found = header.header.text;
    // Three outcomes follow: text that parses as check text is handed out, text that claims to be
    // check text but does not parse is an error, and any other text is reported as an empty
    // string.
    const bool checked = morvel_core::parse_check_text(found).has_value();
    if (!checked && morvel_core::claims_check_text(found)) {
      throw morvel_core::Error(morvel_core::Errc::bad_check_text, morvel_core::FileRole::diff);
    }
    if (text != nullptr && !copy_text(checked ? found : std::string(), text, text_size)) {
      too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
      // Leaves before the day is written, so a small buffer changes neither output.
      return;
    }
    if (day != nullptr) *day = header.header.day;
  });
  return code != MORVEL_OK ? code : too_small;
}

// On success the caller owns the new object and releases it with morvel_diff_info_free. The
// pointer is assigned only after reading has succeeded, so a failure leaves it as it was.
int morvel_diff_info_read(const char* diff_path, morvel_diff_info** info) {
  return guarded(nullptr, [&] {
    require(diff_path);
    require(info);
    *info = new morvel_diff_info{morvel_core::read_diff_info(std::string(diff_path))};
  });
}

int morvel_diff_info_read_memory(const void* diff, size_t diff_size, morvel_diff_info** info) {
  return guarded(nullptr, [&] {
    // Null is accepted for a size of 0, which leaves it to the reader to judge an empty diff.
    if (diff_size > 0) require(diff);
    require(info);
    morvel_core::MemorySource source(static_cast<const std::uint8_t*>(diff), diff_size);
    *info = new morvel_diff_info{morvel_core::read_diff_info(source)};
  });
}

void morvel_diff_info_free(morvel_diff_info* info) { delete info; }

int morvel_diff_info_get(const morvel_diff_info* info, int fact, int64_t* value) {
  return guarded(nullptr, [&] {
    require(info);
    require(value);
    const morvel_core::DiffInfo& facts = info->info;
    switch (fact) {
      // The second form is tested first, so compression only decides between the two plain forms.
      case MORVEL_INFO_FORM:
        *value = facts.form == morvel_core::DiffForm::second ? MORVEL_FORM_SECOND
                 : facts.compressed                          ? MORVEL_FORM_PLAIN_ZSTD
                                                             : MORVEL_FORM_PLAIN;
        return;
      case MORVEL_INFO_DAY: *value = facts.day; return;
      case MORVEL_INFO_OLD_SIZE: *value = static_cast<int64_t>(facts.old_size); return;
      // The new size comes from the check text; -1 says the diff has none.
      case MORVEL_INFO_NEW_SIZE: *value = facts.check ? static_cast<int64_t>(facts.check->new_size) : -1; return;
      case MORVEL_INFO_BLOCK_SIZE: *value = facts.block_size; return;
      // Says only that a signature is present, not that it matches a key;
      // morvel_diff_info_signed_by tests that.
      case MORVEL_INFO_SIGNED: *value = facts.signature ? 1 : 0; return;
      default: throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
  });
}

int morvel_diff_info_text(const morvel_diff_info* info, int fact, char* text, size_t text_size) {
  int too_small = MORVEL_OK;
  const int code = guarded(nullptr, [&] {
    require(info);
    require(text);
    const morvel_core::DiffInfo& facts = info->info;
    std::string found;
    switch (fact) {
      // Each hash is 32 characters long. The old one starts at 7 and ends before 39, one
      // separating character follows, and the new one starts at 40. A change to the composed
      // text's layout must change these offsets too. Without a check text the result is an empty
      // string, not an error.
      case MORVEL_INFO_OLD_HASH:
      case MORVEL_INFO_NEW_HASH:
        // The check text holds both hashes as xxhsum prints them.
        if (facts.check)
          found = morvel_core::compose_check_text(*facts.check).substr(fact == MORVEL_INFO_OLD_HASH ? 7 : 40, 32);
        break;
      case MORVEL_INFO_SIGNER:
        // A signer that is named but not verified gives the same empty string as no signer, so
        // callers never see an unproven fingerprint.
        if (facts.named_signer && facts.named_signer_verified)
          found = morvel_core::key_fingerprint(*facts.named_signer);
        break;
      default: throw morvel_core::Error(morvel_core::Errc::bad_argument);
    }
    // Even an empty result needs 1 byte, so a text_size of 0 ends here as too small.
    if (!copy_text(found, text, text_size)) too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
  });
  return code != MORVEL_OK ? code : too_small;
}

int morvel_diff_info_signed_by(const morvel_diff_info* info, const char* public_key_text, int* signed_by) {
  return guarded(nullptr, [&] {
    require(info);
    require(public_key_text);
    require(signed_by);
    const std::optional<morvel_core::PublicKey> key = morvel_core::parse_public_key(public_key_text);
    if (!key) throw morvel_core::Error(morvel_core::Errc::bad_argument);
    // A diff without an identity or a signature answers 0 with MORVEL_OK, just like one signed by
    // another key; only a key text that does not parse is an error.
    const std::optional<morvel_core::DiffIdentity> identity = info->info.identity();
    *signed_by =
        identity && info->info.signature && morvel_core::verify_identity(*key, *info->info.signature, *identity);
  });
}

int morvel_key_fingerprint(const char* public_key_text, char* text, size_t text_size) {
  int too_small = MORVEL_OK;
  const int code = guarded(nullptr, [&] {
    require(public_key_text);
    require(text);
    const std::optional<morvel_core::PublicKey> key = morvel_core::parse_public_key(public_key_text);
    if (!key) throw morvel_core::Error(morvel_core::Errc::bad_argument);
    if (!copy_text(morvel_core::key_fingerprint(*key), text, text_size)) too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
  });
  return code != MORVEL_OK ? code : too_small;
}

int morvel_generate_keys(char* secret_text, size_t secret_size, char* public_text, size_t public_size) {
  int too_small = MORVEL_OK;
  const int code = guarded(nullptr, [&] {
    require(secret_text);
    require(public_text);
    morvel_core::KeyPair pair = morvel_core::generate_key_pair();
    std::string secret = morvel_core::encode_secret_key(pair.secret);
    const std::string pub = morvel_core::encode_public_key(pair.public_key);
    // Both sizes are checked before either copy, so the caller never gets one half of a pair. When
    // a buffer is too small the pair is dropped, and calling again makes a new one.
    if (secret.size() >= secret_size || pub.size() >= public_size) {
      too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
    } else {
      copy_text(secret, secret_text, secret_size);
      copy_text(pub, public_text, public_size);
    }
    std::memset(secret.data(), 0, secret.size());
  });
  return code != MORVEL_OK ? code : too_small;
}

}  // extern "C"
