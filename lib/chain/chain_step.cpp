// One step of a chain: the result is rebuilt into the temporary file,
// checked and made durable; finish_step then gives it its name.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>
#include <optional>

#include "apply/apply_decoded.h"
#include "chain/chain_step.h"
#include "chain/done_step.h"
#include "chain/held_diff.h"
#include "chain/result_naming.h"
#include "chain/step_recovery.h"
#include "decode/diff_decoder.h"
#include "guarded.h"
#include "io/file_impl.h"
#include "morvel/chain.h"
#include "morvel/check.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace morvel {

namespace {

// Measured on 200-500 MB results: 4 to 8 MiB steps took a fifth off the
// whole step, larger ones less.
constexpr std::uint64_t kWriteBackStep = 8u << 20;

}  // namespace

struct RebuiltFile::Impl {
  FileSource old_file;
  std::unique_ptr<ChainDiff::Impl> diff;  // none for a diff read as a stream
  std::optional<FileSink> temp;           // none when an earlier run had done the step
  std::optional<FileSource> done_result;  // that run's result, held since it was recognised
  ApplyResult result;
  std::string temp_name;
  platform::File left_behind;  // what a stopped run left at temp_name, for a step it had done
  ChainObserver* observer = nullptr;
};

namespace detail {

struct RebuiltFileAccess {
  static RebuiltFile make(std::unique_ptr<RebuiltFile::Impl> impl) { return RebuiltFile(std::move(impl)); }
  static RebuiltFile::Impl& of(RebuiltFile& rebuilt) { return rebuilt.impl(); }
};

}  // namespace detail

RebuiltFile::RebuiltFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RebuiltFile::RebuiltFile(RebuiltFile&&) noexcept = default;
RebuiltFile& RebuiltFile::operator=(RebuiltFile&&) noexcept = default;
RebuiltFile::~RebuiltFile() = default;
const ApplyResult& RebuiltFile::result() const { return impl_->result; }
const std::string& RebuiltFile::temp_name() const { return impl_->temp_name; }

namespace {

// The diff of a step: held since it was first looked at, or read once as a
// stream from where it stands.
struct StepDiff {
  std::unique_ptr<ChainDiff::Impl>* held = nullptr;
  ByteSource* stream = nullptr;
};

// The file at a step's result name, held from now on; nothing where none
// can be read.
std::optional<FileSource> open_result(const std::string& result_name) {
  try {
    return FileSource(result_name, FileRole::result);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// new_pattern: the chain's, whose result names tell a step that an earlier
// run did; never with a stream, which cannot be read again to tell it.
// old_file and a held diff go into the rebuilt file when it succeeds.
RebuiltFile rebuild_in(FileSource& old_file, const std::string& old_name, const std::string& diff_name, StepDiff diff,
                       const std::string& temp_name, const std::string* new_pattern, ChainObserver* observer,
                       const ApplyOptions& options) {
  bool started = false;
  try {
    ChainDiff::Impl* const held = diff.stream == nullptr ? diff.held->get() : nullptr;
    std::optional<detail::DiffDecoder> stream_decoder;
    const HeaderRead* header = nullptr;
    bool second_form = false;
    // The step shows as begun once its diff's text is known (a held diff's
    // was read when the chain was collected, a stream's is read now), and
    // its temporary file is made once the whole header is: a diff that
    // cannot be read leaves nothing behind. A compressed diff is read as it
    // is decompressed.
    if (diff.stream == nullptr) {
      assert(held != nullptr);
      started = true;
      if (observer) observer->step_started(old_name, diff_name);
      if (held->fault) throw Error(*held->fault, FileRole::diff);
      detail::require_signed(*held, options.accepted_keys);
      header = &held->header;
      second_form = held->form2.has_value();
    } else {
      stream_decoder.emplace(*diff.stream);
      header = &stream_decoder->read_header(HeaderField::text);
      started = true;
      if (observer) observer->step_started(old_name, diff_name);
      stream_decoder->read_header(HeaderField::block_size);
      if (!header->has(HeaderField::block_size)) throw Error(Errc::short_header, FileRole::diff);
      second_form = stream_decoder->form2() != nullptr;
    }
    const bool compressed = held ? held->compressed : stream_decoder->compressed();

    // Whatever a stopped run left at the temporary name is looked at before
    // anything is decided from it, and only when it is ours; it is held
    // from now on, so that no other run takes it meanwhile.
    platform::File left_behind =
        detail::take_left_behind(temp_name, detail::file_of(old_file), held ? &held->file : nullptr);

    const std::string result_name = new_pattern ? output_name(*new_pattern, header->header.day) : std::string();
    // A step done by an earlier run: its result is there, and what it left of
    // the old file (perhaps at the temporary name) must not be deleted first.
    const auto done_before = [&](FileSource&& result_file) {
      ApplyResult result;
      result.day = header->header.day;
      result.size = result_file.size();
      result.check = second_form ? Check::hash : held->check ? Check::file_crc_and_hash : Check::file_crc;
      result.compressed = compressed;
      if (observer) observer->step_verified(diff_name, result);
      return detail::RebuiltFileAccess::make(std::make_unique<RebuiltFile::Impl>(
          RebuiltFile::Impl{std::move(old_file), std::move(*diff.held), std::nullopt, std::move(result_file), result,
                            temp_name, std::move(left_behind), observer}));
    };
    if (new_pattern && detail::may_have_been_done(temp_name, result_name, detail::file_of(old_file), *held)) {
      if (std::optional<FileSource> result_file = open_result(result_name)) {
        switch (detail::step_was_done(*held, *result_file, {&left_behind, &detail::file_of(old_file)}, &left_behind)) {
          case detail::StepSeen::done: return done_before(std::move(*result_file));
          case detail::StepSeen::undecidable:
            // Before an update in place swapped them, or after: which of the
            // two is the new version only the user can tell. Both stay.
            throw Error(Errc::undecidable_step, FileRole::result, temp_name).with_target(result_name);
          case detail::StepSeen::not_shown: break;
        }
      }
      // An old file that does not fit, with a file of the size that does at
      // the temporary name: that may be the old file set aside by a stopped
      // run, and must not be deleted.
      const std::uint64_t wanted = detail::stated_old_size(*held);
      if (header->has(HeaderField::old_size) &&
          static_cast<std::uint64_t>(detail::file_of(old_file).size()) != wanted && left_behind.is_open() &&
          static_cast<std::uint64_t>(left_behind.size()) == wanted) {
        throw Error(Errc::wrong_old_size, FileRole::old_file);
      }
    }

    // What was left behind is of no more use, and never takes our data:
    // whoever had it open would read the result, or change it after its
    // check. The temporary file is made new, never through a symbolic link,
    // and no one else can hold it.
    if (left_behind.is_open()) {
      int error = 0;
      if (!platform::remove_if_same_file(temp_name, left_behind, error) && error != 0) {
        throw Error(Errc::cannot_create, FileRole::result, temp_name, error);
      }
      left_behind.close();
    }
    platform::File locked;
    if (platform::File::create_locked(temp_name, locked) != platform::File::LockOutcome::locked) {
      throw Error(Errc::cannot_create, FileRole::result, temp_name, locked.error_number());
    }
    FileSink temp = detail::FileSinkAccess::make(temp_name, FileRole::result, std::move(locked));
    // The result is synced before its old file goes; writing it out while it
    // is made leaves that sync little to wait for.
    temp.write_back_every(kWriteBackStep);
    // A disk image that is mostly holes stays so.
    detail::FileSinkAccess::leave_holes(temp);

    ApplyResult result;
    try {
      if (held) {
        // The diff as it was checked: through the descriptor held since, on
        // from behind the header read then; a first pass, where one is
        // needed, reads it once more the same way.
        const std::unique_ptr<detail::DiffReading> reading = detail::read_held(*held);
        result = detail::apply_decoded(old_file, reading->decoder(), temp, options,
                                       [held] { return detail::reread_held(*held); });
      } else {
        result = detail::apply_decoded(old_file, *stream_decoder, temp, options);
      }
      // The result is the old file's successor: it keeps its owner and mode.
      detail::FileSinkAccess::file(temp).take_owner_and_mode_of(detail::file_of(old_file));
      // On stable storage before the old file is deleted for it.
      temp.sync();
    } catch (const Error& error) {
      // A partial result is of no use to anyone, and may be large.
      platform::remove_if_same_file(temp_name, detail::FileSinkAccess::file(temp));
      // An old file of the right size that fails: the file may be the result
      // itself, which a check text tells.
      if (new_pattern && is_check_failure(error.code())) {
        std::optional<FileSource> result_file = open_result(result_name);
        if (result_file && detail::step_was_done(*held, *result_file) == detail::StepSeen::done) {
          return done_before(std::move(*result_file));
        }
      }
      throw;
    } catch (...) {
      // Running out of memory, or the caller's own callback giving up.
      platform::remove_if_same_file(temp_name, detail::FileSinkAccess::file(temp));
      throw;
    }
    if (observer) observer->step_verified(diff_name, result);
    return detail::RebuiltFileAccess::make(std::make_unique<RebuiltFile::Impl>(
        RebuiltFile::Impl{std::move(old_file), held ? std::move(*diff.held) : nullptr, std::move(temp), std::nullopt,
                          result, temp_name, platform::File(), observer}));
  } catch (Error& error) {
    // A damaged diff has been begun, wherever the damage lies: in a small
    // compressed diff it shows before the text can be read.
    if (!started && observer && is_faulty_diff(error.code())) observer->step_started(old_name, diff_name);
    // The step knows its files by name: every error names the one concerned.
    switch (error.role()) {
      case FileRole::old_file: error.with_file(old_name); break;
      case FileRole::diff: error.with_file(diff_name); break;
      case FileRole::result: error.with_file(temp_name); break;
      default: break;
    }
    throw;
  }
}

}  // namespace

bool RebuiltFile::done_before() const { return !impl_->temp.has_value(); }

RebuiltFile rebuild(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                    ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    FileSource old_file(old_name, FileRole::old_file);
    std::unique_ptr<ChainDiff::Impl> diff = detail::hold_named_diff(diff_name);
    return rebuild_in(old_file, old_name, diff_name, StepDiff{&diff, nullptr}, temp_name, nullptr, observer, options);
  });
}

RebuiltFile rebuild_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                                const std::string& temp_name, ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    FileSource old_file(old_name, FileRole::old_file);
    return rebuild_in(old_file, old_name, diff_name, StepDiff{nullptr, &diff}, temp_name, nullptr, observer, options);
  });
}

RebuiltFile rebuild_step(const std::string& old_name, const std::string& diff_name, const std::string& new_pattern,
                         ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    FileSource old_file(old_name, FileRole::old_file);
    std::unique_ptr<ChainDiff::Impl> diff = detail::hold_named_diff(diff_name);
    return detail::rebuild_held_step(old_file, old_name, diff, new_pattern, observer, options);
  });
}

RebuiltFile detail::rebuild_held_step(FileSource& old_file, const std::string& old_name,
                                      std::unique_ptr<ChainDiff::Impl>& diff, const std::string& new_pattern,
                                      ChainObserver* observer, const ApplyOptions& options) {
  const std::string name = diff->name;
  return rebuild_in(old_file, old_name, name, StepDiff{&diff, nullptr}, temp_name_for(new_pattern), &new_pattern,
                    observer, options);
}

namespace {

void commit_step(RebuiltFile& step, const std::string& old_name, const std::string& output_name,
                 const std::string& diff_name) {
  RebuiltFile::Impl& held = detail::RebuiltFileAccess::of(step);
  platform::File& old_file = detail::file_of(held.old_file);
  platform::File no_diff;  // a diff read as a stream: nothing to delete
  platform::File& diff = held.diff ? held.diff->file : no_diff;
  if (!held.temp) {
    detail::settle_done_step(old_file, old_name, held.temp_name, output_name, diff, diff_name, held.left_behind,
                             held.observer);
    return;
  }
  platform::File& temp = detail::FileSinkAccess::file(*held.temp);
  try {
    detail::check_inputs_still_named(old_file, old_name, diff, diff_name);
    detail::give_result_its_name(temp, old_file, old_name, held.temp_name, output_name, diff, diff_name, held.observer);
  } catch (const Error& error) {
    // After a failed rename the result stays where it is; a result whose
    // inputs are gone is no one's.
    if (error.code() != Errc::rename_failed) platform::remove_if_same_file(held.temp_name, temp);
    throw;
  }
}

}  // namespace

void finish_step(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
                 const std::string& diff_name) {
  RebuiltFile step(std::move(rebuilt));
  detail::guarded([&] {
    commit_step(step, old_name, output_name, diff_name);
    // Only now may another run take the temporary name: the step's own
    // files have all been given their names or deleted.
    RebuiltFile::Impl& held = detail::RebuiltFileAccess::of(step);
    if (held.temp) detail::FileSinkAccess::file(*held.temp).close();
  });
}

FileSource detail::finish_held_step(RebuiltFile&& rebuilt, const std::string& old_name,
                                    const std::string& output_name) {
  RebuiltFile step(std::move(rebuilt));
  RebuiltFile::Impl& held = detail::RebuiltFileAccess::of(step);
  commit_step(step, old_name, output_name, held.diff ? held.diff->name : std::string());
  if (!held.temp) return std::move(*held.done_result);
  // The next step's old file is this result, as it was checked, never
  // what its name leads to later. Held as an old file is, under a shared
  // lock; its own lock on the temporary name is given up with the name.
  platform::File result = std::move(detail::FileSinkAccess::file(*held.temp));
  result.lock_shared();
  return detail::FileSourceAccess::make(output_name, FileRole::old_file, std::move(result));
}

void commit(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
            const std::string& diff_name) {
  finish_step(std::move(rebuilt), old_name, output_name, diff_name);
}

}  // namespace morvel
