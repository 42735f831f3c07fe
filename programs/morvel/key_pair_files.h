#pragma once
// morvel's key files: a new key pair written to NAME.key and NAME.pub, and
// the secret key that -k names read back.
#include <memory>
#include <string>

#include "cli/console.h"
#include "morvel_core/signature.h"

namespace morvel_core::cli {

// Writes a new key pair: NAME.key, the secret key, readable by its owner
// alone, and NAME.pub, the public key. Neither is written over anything
// already there nor through a link; on any failure neither stays. Reports
// on console; fails the run (RunFailure) on error.
void write_key_pair_files(const std::string& name, Console& console);

// The secret key in the file path; fails the run when it cannot be read or
// holds no secret key.
std::shared_ptr<const SecretKey> read_secret_key_file(const std::string& path);

}  // namespace morvel_core::cli
