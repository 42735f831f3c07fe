#pragma once
// A chain's diff as the chain holds it, from the moment it is collected to
// the moment its step deletes it: the descriptor opened then, the header
// read through it then, and whether an accepted key signed what was read.
// Nothing of it is ever read by its name again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/diff_reading.h"
#include "form2/form2_header.h"
#include "morvel_core/chain.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/signature.h"
#include "platform/file.h"

namespace morvel_core {

struct ChainDiff::Impl {
  std::string name;
  platform::File file;
  HeaderRead header;
  std::optional<detail::Form2Header> form2;
  std::optional<CheckText> check;  // a well-formed check text's
  bool compressed = false;
  // What reading the header found wrong with it (short_header,
  // damaged_diff): its step reports it.
  std::optional<Errc> fault;
  std::int64_t header_end = 0;  // where the header ends in the file (not compressed)
  bool verified = false;        // an accepted key signed it
};

namespace detail {

struct ChainDiffAccess {
  static ChainDiff make(std::unique_ptr<ChainDiff::Impl> impl) { return ChainDiff(std::move(impl)); }
  static std::unique_ptr<ChainDiff::Impl> release(ChainDiff&& diff) { return std::move(diff.impl_); }
  static const ChainDiff::Impl& of(const ChainDiff& diff) { return *diff.impl_; }
};

// The held insides of a chain's diffs, in their order.
std::vector<std::unique_ptr<ChainDiff::Impl>> release_all(std::vector<ChainDiff>&& diffs);

// The size of the old file a diff states: 0 where it states none.
std::uint64_t stated_old_size(const ChainDiff::Impl& diff);

// Opens path as a chain's diff and reads its header; nothing where path
// names no plain file (why in no_file, where given). Throws as
// open_chain_diff does.
std::unique_ptr<ChainDiff::Impl> hold_diff(const std::string& path, int* no_file = nullptr);
// The same, for a diff that must be there: Error(cannot_open) where path
// names no plain file.
std::unique_ptr<ChainDiff::Impl> hold_named_diff(const std::string& path);

// Throws unless keys are empty or one of them signed the diff: its fault,
// Error(bad_check_text), Error(bad_signature), each naming it. Asks once.
void require_signed(ChainDiff::Impl& diff, const std::vector<PublicKey>& keys);

// A reading of the held diff from behind its header, as a file source on a
// descriptor of its own (which moves the held one's position), so that the
// result can take its bytes inside the kernel. Throws Error(io_error) where
// there is none to be had, Error(damaged_diff) where a compressed diff,
// decompressed again, no longer has the header it had.
std::unique_ptr<DiffReading> read_held(const ChainDiff::Impl& diff);
// The same at offsets of the held descriptor: for a pass beside one that
// read_held began, or one after the other, each from where it stands.
std::unique_ptr<DiffReading> reread_held(ChainDiff::Impl& diff);

}  // namespace detail

}  // namespace morvel_core
