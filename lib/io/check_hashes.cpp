/*
 * Computes a diff's check text, the hashes of the old and new file and the new size, while the
 * diff is made. The constructor picks the route: second readers hashed on a thread beside the
 * caller, or hashers fed by the caller's own passes. check_at_scan() then gives what is known once
 * the old file is indexed, and check_at_end() what had to wait.
 */
#include "io/check_hashes.h"

#include <algorithm>

#include "io/input_spans.h"

namespace morvel_core::detail {

namespace {

// Hashes the bytes of source from offset to its end into hasher, where they
// lie where the source allows.
void hash_rest(RandomAccessSource& source, FileRole role, std::uint64_t offset, Hasher& hasher) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  InputSpans spans(source, role, kPiece);
  for (std::uint64_t at = offset; at < spans.size();) {
    // The last piece may be shorter: 2.5 MiB go in as 1, 1 and 0.5 MiB.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, spans.size() - at));
    hasher.update(spans.span(at, at + n), n);
    at += n;
  }
  spans.check();
}

Hash128 hash_whole(RandomAccessSource& source, FileRole role) {
  Hasher hasher;
  hash_rest(source, role, 0, hasher);
  return hasher.digest();
}

}  // namespace

CheckHashes::CheckHashes(RandomAccessSource& old_file, RandomAccessSource& new_file, bool header_can_wait, bool beside)
    : old_file_(old_file), new_file_(new_file), header_can_wait_(header_can_wait) {
  check_.new_size = new_file.size();
  if (beside && &old_file != &new_file) {
    old_reader_ = old_file.reader_beside();
    new_reader_ = new_file.reader_beside();
  }
  // Both readers are needed. Without them, a header that cannot wait costs a full read of the new
  // file here.
  if (old_reader_ && new_reader_) {
    beside_ = Beside<CheckText>([this] {
      return CheckText{hash_whole(*old_reader_, FileRole::old_file), hash_whole(*new_reader_, FileRole::new_file),
                       check_.new_size};
    });
  } else if (!header_can_wait_) {
    check_.new_hash = hash_whole(new_file_, FileRole::new_file);
  }
}

// The thread reads through members: it must be done before they go.
CheckHashes::~CheckHashes() {
  if (beside_.valid()) beside_.wait();
}

ByteSource& CheckHashes::old_stream(ByteSource& old_sequence) {
  if (beside_.valid()) return old_sequence;
  return old_hashed_.emplace(old_sequence);
}

ByteSource& CheckHashes::new_stream(ByteSource& new_sequence) {
  if (beside_.valid() || !header_can_wait_) return new_sequence;
  return new_hashed_.emplace(new_sequence);
}

Hasher* CheckHashes::old_hasher() {
  if (beside_.valid()) return nullptr;
  return &old_fed_.emplace();
}

Hasher* CheckHashes::new_hasher() {
  if (beside_.valid() || !header_can_wait_) return nullptr;
  return &new_fed_.emplace();
}

CheckText CheckHashes::check_at_scan(std::uint64_t old_bytes_indexed) {
  if (beside_.valid()) {
    if (header_can_wait_) return check_;  // zeros for now
    check_ = beside_.get();
    return check_;
  }
  // The index read the whole blocks; the bytes behind them count too.
  Hasher& old_hasher = old_fed_ ? *old_fed_ : old_hashed_->hasher();
  // With 4-byte blocks, a 10-byte old file has 8 bytes indexed and its last 2 hashed here.
  // old_bytes_indexed must equal what the hasher has taken, or bytes are skipped or counted twice.
  hash_rest(old_file_, FileRole::old_file, old_bytes_indexed, old_hasher);
  check_.old_hash = old_hasher.digest();
  return check_;
}

// Nothing means that check_at_scan() gave the final text. Without the thread, the new file must
// have passed whole through new_stream() or new_hasher(), as no rest is hashed here.
std::optional<CheckText> CheckHashes::check_at_end() {
  if (!header_can_wait_) return std::nullopt;
  if (beside_.valid()) {
    check_ = beside_.get();
  } else {
    check_.new_hash = new_fed_ ? new_fed_->digest() : new_hashed_->hasher().digest();
  }
  return check_;
}

}  // namespace morvel_core::detail
