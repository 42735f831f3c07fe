#pragma once
// Applying one diff: the new file rebuilt from the old file and the diff,
// and checked against what the diff says of it.
//
// Threads: apply_diff may run on several threads at once, each call with its
// own sources, sink and options; a call uses no thread but the calling one,
// on which it also calls back.
#include <cstdint>
#include <functional>
#include <vector>

#include "morvel_core/limits.h"
#include "morvel_core/progress.h"
#include "morvel_core/signature.h"
#include "morvel_core/stream.h"

namespace morvel_core {

// ApplyOptions::room_reserve that keeps 5 % of the file system free, at
// most 1 GiB.
inline constexpr std::uint64_t kAutomaticReserve = UINT64_MAX;

struct ApplyOptions {
  // A plain diff that would rebuild this many bytes or more is refused
  // (Error size_bound) before the bytes are written.
  std::uint64_t size_bound = static_cast<std::uint64_t>(kFileSizeLimit);
  // The same for a diff of the second form, which states the new file's
  // size in its header: files of any size unless set.
  std::uint64_t second_form_size_bound = UINT64_MAX;
  // Called as the rebuilt file grows (done: its bytes so far), on the
  // calling thread: first with done 0 before anything is written, and once
  // more at the end. total is the new file's size from the first call on
  // where the diff states it (the second form, a check text), else 0.
  std::function<void(const Progress&)> progress;
  // With a check text, also hash the old file before anything is rebuilt
  // and refuse it (Error check_failed) when it is not the one the diff was
  // made from. The result is checked in any case; this only fails sooner,
  // for the price of reading the old file once more.
  bool check_old_file = false;
  // Not empty: only a diff whose check text one of these keys signed is
  // applied (morvel/signature.h); any other is refused (Error bad_signature)
  // before anything is written. The result is still checked against the
  // signed hashes, so records changed after signing fail the check.
  std::vector<PublicKey> accepted_keys;
  // Into a file (a FileSink): bytes of its file system that a result never
  // takes, kept free for everyone else. A new size that the diff states
  // (the second form, a check text) and that fits above the reserve is
  // written. One that does not is refused (Error no_space) before anything
  // is written, unless the diff can be read twice (a RandomAccessSource, a
  // chain's diff) and the sink leaves runs of zeros as holes (a chain
  // step's does): a first pass then decodes and checks it without writing,
  // and learns what the result takes; Error(no_space) when even that does
  // not fit, the check's error when it is not the new file, both before
  // anything is written. While a result is written, a write that would take
  // the file system into the reserve throws Error(no_space), whatever the
  // diff states. kAutomaticReserve: 5 % of the file system, at most 1 GiB;
  // 0: none.
  std::uint64_t room_reserve = kAutomaticReserve;
};

// Which check the rebuilt file passed.
enum class Check {
  file_crc,           // the file CRC of the trailer (the diff has no check text)
  file_crc_and_hash,  // that, and the size and XXH128 hash of its check text
  hash                // the size and XXH128 hash that a diff of the second form states
};

struct ApplyResult {
  std::uint16_t day = 0;   // the day the diff was made on
  std::uint64_t size = 0;  // bytes of the rebuilt file
  Check check = Check::file_crc;
  bool compressed = false;  // whether the diff came as a zstd frame
};

// Rebuilds the new file into result and checks it. Returns only when the
// check passed; throws Error otherwise (is_check_failure() tells a result
// that is not the new file, is_faulty_diff() a damaged diff). The old file
// is read where copies point, the diff from where it stands to its end; a
// diff that begins with a zstd frame's magic number is decompressed as it
// is read (one frame, its window at most 8 MiB, its checksum checked).
// Memory stays bounded: a few buffers of 64 KiB whatever the sizes, and for
// a compressed diff the decoder's window.
//
// The caller ensures that the old file does not change during the call and
// that nothing has been written to result yet: where result can be read
// back, the check reads what it holds. Refused before anything is written:
// a damaged header or check text (short_header, damaged_diff,
// bad_check_text), a diff that no accepted key signed (bad_signature), an
// old file of another size (wrong_old_size), a new file from the size bound
// on (size_bound, the second form) or too large for the file system
// (no_space), an old file that is not the diff's where asked to check it
// (check_failed). Throws besides: the faults found on the way
// (undefined_opcode, bad_copy_position, size_bound, damaged_diff), a result
// that fails its check (check_failed, short_diff, short_old_file),
// io_error, out_of_memory; what the streams or the progress callback throw
// passes through as thrown. After a failure, what result holds is no file.
ApplyResult apply_diff(RandomAccessSource& old_file, ByteSource& diff, ByteSink& result,
                       const ApplyOptions& options = {});

}  // namespace morvel_core
