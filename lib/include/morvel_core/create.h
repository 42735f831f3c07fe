#pragma once
// Creating a diff: the old file is cut into equal blocks, and the new file
// becomes copies of runs of those blocks and literal bytes for the rest.
// The same inputs and options always give the same diff.
//
// Threads: plan_geometry is safe on any thread; create_diff may run on
// several threads at once, each call with its own sources, sink and options
// (every call has its own compression contexts; nothing is shared). What a
// call uses threads for itself is said at create_diff.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "morvel_core/progress.h"
#include "morvel_core/signature.h"
#include "morvel_core/stream.h"

namespace morvel_core {

// How the old file is cut into blocks.
enum class BlockRequest {
  // 12,000 to 24,000 blocks (4-byte blocks for small files); for a
  // compressed diff as many as the format allows, 65535: finer blocks find
  // more copies, and the compressor takes out what the literals repeat.
  automatic,
  block_size,  // blocks of `requested` bytes (4 to 65532, rounded down to a multiple of 4; outside: the nearest)
  block_count  // about `requested` blocks (1 to 65535; 0: 1)
};

struct BlockGeometry {
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint16_t block_size = 0;   // a multiple of 4, 4 to 65532
  std::uint16_t block_count = 0;  // whole blocks of the old file, 1 to 65535
};

enum class CreateStage {
  indexing,  // reading the old file (done and total count its bytes)
  scanning   // reading the new file (done and total count its bytes)
};

// The header's text: the check text (sizes and hashes, signed where asked
// for), none (the header as creators wrote it before the check text;
// morvel -P), or the caller's own.
enum class HeaderText { check, none, own };

// The form of a diff.
enum class DiffForm {
  // Copies of whole blocks and literal bytes: what every applier reads.
  plain,
  // Copies of any byte range of the old file, bytes that differ little from
  // the old ones as their differences, all compressed, with 64-bit sizes
  // and the check text always (see docs/format.md). Appliers of 1.2.0 and
  // older refuse it as a faulty diff.
  second
};

struct CreateOptions {
  BlockRequest block_request = BlockRequest::automatic;
  std::uint16_t requested = 0;  // the block size or count asked for
  // The day number stored in the diff, 1 to 366, or 0 (the default) for
  // today's (today_day_number(), taken as the call begins); any other is
  // refused with Error bad_argument.
  std::uint16_t day = 0;
  // The header's free text: the check text (morvel/check.h) by default,
  // nothing (a diff byte for byte as older creators wrote it), or `text`.
  HeaderText header_text = HeaderText::check;
  // With HeaderText::own: at most 255 bytes, and a well-formed check text if
  // it begins with its tag (Error bad_check_text otherwise).
  std::string text;
  // Called as each stage begins (done 0) and then as it goes, on the
  // calling thread.
  std::function<void(CreateStage, const Progress&)> progress;
  // 0 writes the diff as it is; 1 (fastest) to 19 (smallest) writes it as
  // one zstd frame compressed at that level, with a checksum of its
  // content, compressing while it writes. The diff inside the frame is the
  // one written without compression. Below 0 counts as 0, above 19 as 19.
  int compression_level = 0;
  // Threads the call may use beside the calling one (work/workers.h).
  // Nothing (the default): the library's choice, as 2.x made them: a thread
  // that hashes both files for the check text, libzstd's workers for the
  // compressed plain form (one per core), and for the second form a thread
  // that compresses chunks and one that indexes half of a large old file.
  // 0: none, the calling thread does everything. n >= 1: the plain form
  // hashes beside and gives libzstd n workers; the second form compresses
  // its chunks beside, and with n >= 2 hashes and indexes beside too. The
  // diff is the same byte for byte whatever the setting, except that the
  // compressed plain form's frame is cut otherwise with 0 (libzstd without
  // workers), never rebuilding anything else.
  std::optional<unsigned> workers;
  // Seeds the hash that tells candidate blocks apart; 0 picks one at random.
  // The diff is the same whatever the seed.
  std::uint64_t hash_seed = 0;
  // With DiffForm::second (the default, as in the C interface) the block
  // geometry and the header text do not apply: the
  // diff is compressed at compression_level (3 where it is 0) and always
  // carries the check text, and files of any size, empty ones too, can be
  // diffed. DiffForm::plain writes what every applier reads.
  DiffForm form = DiffForm::second;
  // Signs the diff's identity with this key (morvel/signature.h): the check
  // text (in the second form, a field of its header) then carries the
  // signature. A plain diff needs HeaderText::check (Error bad_argument
  // otherwise).
  std::shared_ptr<const SecretKey> signing_key;
};

struct CreateResult {
  BlockGeometry geometry;
  std::string text;             // the header's free text as written
  std::uint64_t diff_size = 0;  // bytes written to the sink (compressed, where asked for)
};

// The blocks the old file is cut into for these sizes, as a plain diff cuts
// them; of the options only block_request, requested and compression_level
// count. Throws Error for files it cannot diff: too_large (from 2^31 bytes),
// then old_too_small, new_too_small (under kMinFileSize), each with the
// file's role.
BlockGeometry plan_geometry(const CreateOptions& options, std::uint64_t old_size, std::uint64_t new_size);

// What a diff of the second form is made with for an old file of this
// size: anchors of the old file about anchor_spacing bytes apart, found
// again through an index of index_bytes, the rest compressed at level.
struct SecondFormPlan {
  int level = 0;
  std::uint64_t anchor_spacing = 0;
  std::uint64_t index_bytes = 0;
};
// Of the options only compression_level counts. Never throws.
SecondFormPlan plan_second_form(const CreateOptions& options, std::uint64_t old_size) noexcept;

// Writes the diff that rebuilds new_file from old_file to diff. Memory stays
// bounded whatever the sizes: a few bytes per block of the old file and
// buffers of a few blocks (with compression, libzstd's too: a few MiB per
// thread at the lower levels, more at the higher ones). The check text's
// hashes are taken as the old and the new file are read anyway; the new
// file's is written into the header once the scan is done where the sink is
// rewritable, and otherwise (a compressed diff, or a pipe, say) taken before
// the scan, beside the indexing of the old file where the sources allow
// that.
//
// The caller ensures: the sources do not change during the call (a read
// that comes up short is Error(io_error)); nothing has been written to diff
// yet, as the header may be rewritten in place. Checked, before anything is
// read or written: the day (Error(bad_argument)), and for a plain diff the
// sizes (as plan_geometry), a signing key with another header text
// (Error(bad_argument)), the own text (Error(text_too_long),
// Error(bad_check_text)). Returns what it wrote. Throws Error on any
// failure, what the sources, the sink or the progress callback throw
// passing through as thrown; what was written to the sink by then is no
// diff.
//
// The progress callback runs on the calling thread, and so do the caller's
// own sources. A diff of the second form is written to the sink from a
// thread of the library's own, one at a time, finished before the call
// returns. A FileSource or MemorySource the library reads besides through
// a copy on another thread, to hash or index it meanwhile.
CreateResult create_diff(RandomAccessSource& old_file, RandomAccessSource& new_file, ByteSink& diff,
                         const CreateOptions& options = {});

}  // namespace morvel_core
