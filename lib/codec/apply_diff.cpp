// Applying one diff, whatever its form: the header is read, what every form
// checks before anything is written is checked here once (signature, old
// file, room), the form's decoder writes the result, and the result is
// checked once against what the diff says of it.
#include <memory>
#include <new>
#include <optional>

#include "codec/apply_decoded.h"
#include "codec/diff_decoder.h"
#include "common/apply_progress.h"
#include "common/guarded.h"
#include "form2/form2_apply.h"
#include "io/allocation_count.h"
#include "io/result_check.h"
#include "io/sink_room.h"
#include "morvel_core/apply.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/error.h"
#include "morvel_core/limits.h"
#include "morvel_core/signature.h"
#include "plain/plain_apply.h"

namespace morvel_core {

namespace {

// What a diff's header says that every form checks the same way before
// anything is written.
struct Gate {
  std::uint16_t day = 0;
  std::uint64_t old_size = 0;
  std::uint64_t old_size_limit = UINT64_MAX;  // an old file this large is never the one
  const CheckText* check = nullptr;           // the stated hashes and new size, where the diff has them
  std::optional<Signature> signature;
  std::uint64_t new_size_bound = UINT64_MAX;  // a stated new size from here on is refused
};

void pass_gate(RandomAccessSource& old_file, const Gate& gate, const ApplyOptions& options,
               const detail::RoomDecision& room) {
  // Signed diffs asked for: nothing is written for any other.
  if (!options.accepted_keys.empty() &&
      (gate.check == nullptr ||
       !signed_by_one_of(options.accepted_keys, gate.signature, DiffIdentity{*gate.check, gate.day}))) {
    throw Error(Errc::bad_signature, FileRole::diff);
  }
  const std::uint64_t actual_size = old_file.size();
  if (actual_size >= gate.old_size_limit || actual_size != gate.old_size) {
    throw Error(Errc::wrong_old_size, FileRole::old_file);
  }
  if (gate.check == nullptr) return;
  if (gate.check->new_size >= gate.new_size_bound) throw Error(Errc::size_bound, FileRole::diff);
  if (options.check_old_file && hash_of(old_file) != gate.check->old_hash) {
    throw Error(Errc::check_failed, FileRole::old_file);
  }
  // Checked last: a diff refused for what it is should say so. Without a
  // stated size, writing the result tells (ApplyOptions::room_reserve).
  room(gate.check->new_size);
}

ApplyResult apply_form2(RandomAccessSource& old_file, detail::DiffDecoder& diff, const detail::Form2Header& header,
                        ByteSink& result, const ApplyOptions& options, const detail::RoomDecision& room) {
  pass_gate(old_file,
            Gate{header.day, header.old_size, UINT64_MAX, &header.check, detail::form2_signature(header),
                 options.second_form_size_bound},
            options, room);
  detail::ResultCheck check(result, false, true);
  detail::ApplyProgress progress(options.progress, header.check.new_size);
  progress.begin();
  const std::uint64_t size = detail::rebuild_form2(old_file, diff.body(), header, result, check, progress);
  check.verify(size, std::nullopt, &header.check);
  progress.finish(size);
  ApplyResult applied;
  applied.day = header.day;
  applied.size = size;
  applied.check = Check::hash;
  return applied;
}

ApplyResult apply_plain(RandomAccessSource& old_file, detail::DiffDecoder& diff, ByteSink& result,
                        const ApplyOptions& options, const detail::RoomDecision& room) {
  const DiffHeader& header = diff.header().header;
  const std::optional<CheckText> stated = detail::plain_check_text(header.text);
  pass_gate(old_file,
            Gate{header.day, header.old_size, static_cast<std::uint64_t>(kFileSizeLimit), stated ? &*stated : nullptr,
                 signature_in_check_text(header.text), UINT64_MAX},
            options, room);
  detail::ResultCheck check(result, true, stated.has_value());
  // The check text tells the size to come; without one it is not known.
  detail::ApplyProgress progress(options.progress, stated ? stated->new_size : 0);
  progress.begin();
  const detail::PlainRebuilt rebuilt = detail::rebuild_plain(old_file, diff, header.block_size, result, check, progress,
                                                             options.size_bound, stated ? &*stated : nullptr);
  check.verify(rebuilt.size, rebuilt.crc, stated ? &*stated : nullptr);
  progress.finish(rebuilt.size);
  ApplyResult applied;
  applied.day = header.day;
  applied.size = rebuilt.size;
  applied.check = stated ? Check::file_crc_and_hash : Check::file_crc;
  return applied;
}

ApplyResult apply_once(RandomAccessSource& old_file, detail::DiffDecoder& diff, ByteSink& result,
                       const ApplyOptions& options, const detail::RoomDecision& room) {
  diff.read_header(HeaderField::block_size);
  // A diff too short for its header is damaged, whatever old file it meets.
  if (!diff.header().has(HeaderField::block_size)) throw Error(Errc::short_header, FileRole::diff);
  ApplyResult applied = diff.form2() ? apply_form2(old_file, diff, *diff.form2(), result, options, room)
                                     : apply_plain(old_file, diff, result, options, room);
  applied.compressed = diff.compressed();
  return applied;
}

// What the result takes of its file system where runs of zeros become
// holes, learnt by applying the diff read again into nothing: its check
// passes or fails here, before anything is written. Stops with Error
// (no_space) once it takes more than room.
std::uint64_t allocation_of(RandomAccessSource& old_file, const detail::ReadAgain& again, const ApplyOptions& options,
                            std::uint64_t room) {
  const std::unique_ptr<detail::DiffReading> reading = again();
  detail::AllocationCount counted(room);
  ApplyOptions quiet = options;
  quiet.progress = nullptr;
  quiet.check_old_file = false;  // done already
  apply_once(old_file, reading->decoder(), counted, quiet, [](std::uint64_t) {});
  return counted.allocated();
}

}  // namespace

ApplyResult detail::apply_decoded(RandomAccessSource& old_file, detail::DiffDecoder& diff, ByteSink& result,
                                  const ApplyOptions& options, const detail::ReadAgain& again) {
  detail::keep_reserve(result, options.room_reserve);
  const detail::RoomDecision room = [&](std::uint64_t new_size) {
    const std::optional<std::uint64_t> free = detail::room_above_reserve(result, options.room_reserve);
    if (!free || new_size <= *free) return;
    // The size stated does not fit; what the result takes may, where its
    // zeros become holes and the diff can be read twice.
    try {
      if (!again || !result.leaves_holes() || allocation_of(old_file, again, options, *free) > *free) {
        detail::refuse_room(result);
      }
    } catch (const Error& error) {
      if (error.code() == Errc::no_space) detail::refuse_room(result);
      throw;
    }
  };
  return apply_once(old_file, diff, result, options, room);
}

ApplyResult apply_diff(RandomAccessSource& old_file, ByteSource& diff, ByteSink& result, const ApplyOptions& options) {
  return detail::guarded([&] {
    detail::DiffDecoder decoder(diff);
    detail::ReadAgain again;
    // A diff that can be read at offsets can be read twice.
    if (RandomAccessSource* random_access = diff.random_access()) {
      again = [random_access, &decoder] {
        return std::make_unique<detail::DiffReading>(std::make_unique<detail::ReadAtStream>(*random_access, 0),
                                                     decoder.header(), decoder.compressed(),
                                                     decoder.form2() != nullptr);
      };
    }
    return detail::apply_decoded(old_file, decoder, result, options, again);
  });
}

}  // namespace morvel_core
