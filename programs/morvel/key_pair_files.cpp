#include "key_pair_files.h"

#include <cstring>

#include "cli/key_file.h"
#include "cli/run_failure.h"
#include "creator_messages.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace morvel_core::cli {

namespace {

// Writes text into a file created new at path; the file is removed again
// when anything fails, and the run fails with the reason.
platform::File write_new(const std::string& path, const std::string& text, unsigned permissions) {
  platform::File file = platform::File::create_new(path, permissions);
  if (!file.is_open()) {
    fail(1, format_text(kCannotCreate, path.c_str()), path + ": " + std::strerror(file.error_number()));
  }
  // The secret key file must not be any wider than asked, whatever the
  // umask allowed.
  if (!file.set_permissions(permissions) || !file.write(text.data(), text.size()) || !file.sync()) {
    const int error = file.error_number();
    platform::remove_if_same_file(path, file);
    fail(1, format_text(kCannotAccess, path.c_str()), path + ": " + std::strerror(error != 0 ? error : EIO));
  }
  return file;
}

}  // namespace

void write_key_pair_files(const std::string& name, Console& console) {
  const std::string secret_name = name + ".key";
  const std::string public_name = name + ".pub";
  KeyPair pair = generate_key_pair();
  std::string secret_text = encode_secret_key(pair.secret);
  platform::File secret = write_new(secret_name, secret_text, 0600);
  // Overwritten at once: the text is a copy of the secret.
  std::memset(secret_text.data(), 0, secret_text.size());
  try {
    write_new(public_name, encode_public_key(pair.public_key), 0644);
  } catch (const RunFailure&) {
    // A secret key without its public key is of no use to anyone.
    platform::remove_if_same_file(secret_name, secret);
    throw;
  }
  platform::sync_directory_of(public_name);
  console.write(format_text(kKeysWritten, secret_name.c_str(), public_name.c_str()));
  console.write(format_text(kKeyFingerprint, key_fingerprint(pair.public_key).c_str()));
}

std::shared_ptr<const SecretKey> read_secret_key_file(const std::string& path) {
  int error = 0;
  unsigned permissions = 0;
  std::optional<std::string> text = read_key_file(path, error, &permissions);
  if (!text && error != 0) fail(1, format_text(kCannotOpen, path.c_str()), path + ": " + std::strerror(error));
  std::optional<SecretKey> key = text ? parse_secret_key(*text) : std::nullopt;
  if (text) {
    std::string& copy = *text;
    std::memset(copy.data(), 0, copy.size());
  }
  if (!key) fail(1, format_text(kNoSecretKey, path.c_str()), path + ": not a secret key file of morvel --keygen");
  // As ssh refuses an unprotected private key: a secret that others may
  // read is no secret, and one they may write may be theirs.
  if ((permissions & 066) != 0) {
    fail(1, format_text(kUnprotectedSecretKey, path.c_str()),
         path + ": the group or others may read or write it (chmod 600 " + path + ")");
  }
  return std::make_shared<const SecretKey>(std::move(*key));
}

}  // namespace morvel_core::cli
