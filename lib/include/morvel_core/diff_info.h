#pragma once
// What a diff says of itself, read from its header without applying it:
// its form, the day it was made on, the old and the new file it names, and
// its signature. Nothing is rebuilt, written or checked against the files.
//
// Threads: safe on several threads at once, each with a source of its own.
#include <cstdint>
#include <optional>
#include <string>

#include "morvel_core/chain.h"
#include "morvel_core/check.h"
#include "morvel_core/create.h"
#include "morvel_core/signature.h"
#include "morvel_core/stream.h"

namespace morvel_core {

struct DiffInfo {
  DiffForm form = DiffForm::plain;
  // A plain diff that came as one zstd frame.
  bool compressed = false;
  std::uint16_t day = 0;
  std::uint64_t old_size = 0;
  // The plain form's blocks; 0 for the second form, which has none.
  std::uint16_t block_size = 0;
  // The hashes of the old and the new file and the new size: always in the
  // second form, in a plain one where it carries a check text. Without one
  // the new file's size is not known before it is rebuilt.
  std::optional<CheckText> check;
  // The signature of the diff's identity (morvel/signature.h), unverified.
  std::optional<Signature> signature;
  // The key the diff names as its signer (the second form carries it beside
  // the signature), and whether the signature is that key's. Only a key the
  // reader trusts makes a signature trustworthy: the name tells who signed,
  // not whether to apply it.
  std::optional<PublicKey> named_signer;
  bool named_signer_verified = false;

  // What a signature signs: the check text's fields and the day. Only with
  // a check text.
  std::optional<DiffIdentity> identity() const {
    if (!check) return std::nullopt;
    return DiffIdentity{*check, day};
  }
};

// Reads the header of a diff of any form from where the source stands (a
// compressed one is decompressed as far as its header). Throws
// Error(short_header) for a diff that ends inside its header,
// Error(damaged_diff) and Error(bad_check_text) for a damaged one, what the
// source throws, and Error(out_of_memory).
DiffInfo read_diff_info(ByteSource& diff);
// The same for the diff file at path, opened as open_chain_diff opens it
// (morvel/chain.h), naming it in every error; Error(cannot_open) where it
// cannot be opened or is no plain file (a symbolic link included).
DiffInfo read_diff_info(const std::string& path);
// The same for a chain's diff, from the header read when it was opened:
// nothing is read again, and what reading it found wrong is thrown here.
DiffInfo read_diff_info(const ChainDiff& diff);

}  // namespace morvel_core
