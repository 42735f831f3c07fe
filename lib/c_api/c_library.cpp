// The C interface's calls that need no handle: the version, what a diff
// says of itself, and new keys.
#include <cstring>
#include <optional>
#include <string>

#include "c_api/c_errors.h"
#include "decode/diff_decoder.h"
#include "morvel/check.h"
#include "morvel/file_stream.h"
#include "morvel/signature.h"

using morvel::c_api::guarded;
using morvel::c_api::require;

namespace {

// Copies text with its zero byte into a buffer of capacity bytes; false when
// it does not fit (the buffer is then left alone).
bool copy_text(const std::string& text, char* buffer, std::size_t capacity) {
  if (text.size() >= capacity) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

extern "C" {

unsigned morvel_version_number(void) { return MORVEL_VERSION_NUMBER; }

const char* morvel_version_string(void) { return MORVEL_VERSION_STRING; }

int morvel_diff_header(const char* diff_path, uint16_t* day, char* text, size_t text_size) {
  int too_small = MORVEL_OK;
  const int code = guarded(nullptr, [&] {
    require(diff_path);
    if (text != nullptr && text_size == 0) throw morvel::Error(morvel::Errc::bad_argument);
    morvel::FileSource diff(diff_path, morvel::FileRole::diff);
    morvel::detail::DiffDecoder decoder(diff);
    const morvel::HeaderRead& header = decoder.read_header(morvel::HeaderField::day);
    if (!header.has(morvel::HeaderField::day)) throw morvel::Error(morvel::Errc::short_header, morvel::FileRole::diff);
    const std::string& found = header.header.text;
    const bool checked = morvel::parse_check_text(found).has_value();
    if (!checked && morvel::claims_check_text(found)) {
      throw morvel::Error(morvel::Errc::bad_check_text, morvel::FileRole::diff);
    }
    if (text != nullptr && !copy_text(checked ? found : std::string(), text, text_size)) {
      too_small = MORVEL_ERROR_TOO_SMALL_BUFFER;
      return;
    }
    if (day != nullptr) *day = header.header.day;
  });
  return code != MORVEL_OK ? code : too_small;
}

int morvel_generate_keys(char* secret_text, size_t secret_size, char* public_text, size_t public_size) {
  int too_small = MORVEL_OK;
  const int code = guarded(nullptr, [&] {
    require(secret_text);
    require(public_text);
    morvel::KeyPair pair = morvel::generate_key_pair();
    std::string secret = morvel::encode_secret_key(pair.secret);
    const std::string pub = morvel::encode_public_key(pair.public_key);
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
