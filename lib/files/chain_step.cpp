// One step of a chain: the result is rebuilt into the temporary file,
// checked and made durable; finish_step then gives it its name.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>
#include <optional>

#include "codec/apply_decoded.h"
#include "codec/diff_decoder.h"
#include "common/guarded.h"
#include "files/chain_step.h"
#include "files/done_step.h"
#include "files/held_diff.h"
#include "files/result_naming.h"
#include "files/step_recovery.h"
#include "io/file_impl.h"
#include "morvel_core/chain.h"
#include "morvel_core/check.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace morvel_core {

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

// A step's diff as the step reads it. The step shows as begun once its
// diff's text is known (a held diff's was read when the chain was
// collected, a stream's is read now); a held diff's fault and signature are
// checked then, a stream's header is read whole. A compressed diff is read
// as it is decompressed.
class StepReading {
 public:
  StepReading(detail::StepDiff diff, const std::string& old_name, const std::string& diff_name, ChainObserver* observer,
              const ApplyOptions& options, bool& started)
      : held_(diff.stream == nullptr ? diff.held->get() : nullptr) {
    if (held_ != nullptr) {
      started = true;
      if (observer) observer->step_started(old_name, diff_name);
      if (held_->fault) throw Error(*held_->fault, FileRole::diff);
      detail::require_signed(*held_, options.accepted_keys);
      return;
    }
    // A step's diff is held or a stream, never neither; the analyzer takes
    // the held one's getter for one that may give nothing.
    // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
    stream_decoder_.emplace(*diff.stream);
    stream_decoder_->read_header(HeaderField::text);
    started = true;
    if (observer) observer->step_started(old_name, diff_name);
    if (!stream_decoder_->read_header(HeaderField::block_size).has(HeaderField::block_size)) {
      throw Error(Errc::short_header, FileRole::diff);
    }
  }

  ChainDiff::Impl* held() const { return held_; }

  ApplyResult apply(RandomAccessSource& old_file, ByteSink& result, const ApplyOptions& options) {
    if (held_ == nullptr) return detail::apply_decoded(old_file, *stream_decoder_, result, options);
    // The diff as it was checked: through the descriptor held since, on
    // from behind the header read then; a first pass, where one is needed,
    // reads it once more the same way.
    const std::unique_ptr<detail::DiffReading> reading = detail::read_held(*held_);
    ChainDiff::Impl* const held = held_;
    return detail::apply_decoded(old_file, reading->decoder(), result, options,
                                 [held] { return detail::reread_held(*held); });
  }

 private:
  ChainDiff::Impl* held_;
  std::optional<detail::DiffDecoder> stream_decoder_;
};

// The result goes into the temporary file, made new, never through a
// symbolic link, so that no one else can hold it.
class TempFileOutput final : public detail::StepOutput {
 public:
  explicit TempFileOutput(const std::string& temp_name) : temp_name_(temp_name) {}

  ByteSink& open(platform::File& left_behind) override {
    // What was left behind is of no more use, and never takes our data:
    // whoever had it open would read the result, or change it after its
    // check.
    if (left_behind.is_open()) {
      int error = 0;
      if (!platform::remove_if_same_file(temp_name_, left_behind, error) && error != 0) {
        throw Error(Errc::cannot_create, FileRole::result, temp_name_, error);
      }
      left_behind.close();
    }
    platform::File locked;
    if (platform::File::create_locked(temp_name_, locked) != platform::File::LockOutcome::locked) {
      throw Error(Errc::cannot_create, FileRole::result, temp_name_, locked.error_number());
    }
    FileSink& temp = temp_.emplace(FileSink::adopt(temp_name_, FileRole::result, std::move(locked)));
    // The result is synced before its old file goes; writing it out while it
    // is made leaves that sync little to wait for.
    temp.write_back_every(kWriteBackStep);
    // A disk image that is mostly holes stays so.
    temp.leave_holes();
    return temp;
  }
  void passed(FileSource& old_file) override {
    // The result is the old file's successor: it keeps its owner and mode.
    temp_->file().take_owner_and_mode_of(detail::file_of(old_file));
    // On stable storage before the old file is deleted for it.
    temp_->sync();
  }
  void failed() override {
    // A partial result is of no use to anyone, and may be large.
    if (temp_) platform::remove_if_same_file(temp_name_, temp_->file());
  }
  std::optional<FileSink>& temp() { return temp_; }

 private:
  const std::string& temp_name_;
  std::optional<FileSink> temp_;
};

// new_pattern: the chain's, whose result names tell a step that an earlier
// run did; never with a stream, which cannot be read again to tell it.
// old_file and a held diff go into the rebuilt file when it succeeds.
RebuiltFile rebuild_in(FileSource& old_file, const std::string& old_name, const std::string& diff_name,
                       detail::StepDiff diff, const std::string& temp_name, const std::string* new_pattern,
                       ChainObserver* observer, const ApplyOptions& options) {
  std::optional<std::string> result_name;
  if (new_pattern) result_name = output_name(*new_pattern, (*diff.held)->header.header.day);
  TempFileOutput output(temp_name);
  detail::StepOutcome outcome = detail::run_step(old_file, old_name, diff_name, diff, temp_name,
                                                 result_name ? &*result_name : nullptr, output, observer, options);
  std::unique_ptr<ChainDiff::Impl> held = diff.held ? std::move(*diff.held) : nullptr;
  return detail::RebuiltFileAccess::make(std::make_unique<RebuiltFile::Impl>(
      RebuiltFile::Impl{std::move(old_file), std::move(held), std::move(output.temp()), std::move(outcome.done_result),
                        outcome.result, temp_name, std::move(outcome.left_behind), observer}));
}

}  // namespace

detail::StepOutcome detail::run_step(FileSource& old_file, const std::string& old_name, const std::string& diff_name,
                                     StepDiff diff, const std::string& temp_name, const std::string* result_name,
                                     StepOutput& output, ChainObserver* observer, const ApplyOptions& options) {
  bool started = false;
  try {
    StepReading reading(diff, old_name, diff_name, observer, options, started);
    ChainDiff::Impl* const held = reading.held();
    StepOutcome outcome;
    // Whatever a stopped run left at the temporary name is looked at before
    // anything is decided from it, and only when it is ours; it is held
    // from now on, so that no other run takes it meanwhile.
    platform::File left_behind;
    if (!temp_name.empty()) left_behind = take_left_behind(temp_name, file_of(old_file), held ? &held->file : nullptr);
    // A step done by an earlier run: its result is there, and what it left of
    // the old file (perhaps at the temporary name) must not be deleted first.
    const auto done_before = [&](FileSource&& result_file) {
      outcome.result = done_step_result(*held, result_file.size());
      if (observer) observer->step_verified(diff_name, outcome.result);
      outcome.done_result.emplace(std::move(result_file));
      outcome.left_behind = std::move(left_behind);
      return std::move(outcome);
    };
    if (result_name && held) {
      if (std::optional<FileSource> done = done_by_earlier_run(*held, old_file, temp_name, *result_name, left_behind)) {
        return done_before(std::move(*done));
      }
    }
    try {
      outcome.result = reading.apply(old_file, output.open(left_behind), options);
      output.passed(old_file);
    } catch (const Error& error) {
      output.failed();
      // An old file of the right size that fails: the file may be the result
      // itself, which a check text tells.
      if (result_name && held && is_check_failure(error.code())) {
        if (std::optional<FileSource> done = done_after_all(*held, *result_name)) return done_before(std::move(*done));
      }
      throw;
    } catch (...) {
      // Running out of memory, or the caller's own callback giving up.
      output.failed();
      throw;
    }
    if (observer) observer->step_verified(diff_name, outcome.result);
    return outcome;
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

bool RebuiltFile::done_before() const { return !impl_->temp.has_value(); }

RebuiltFile rebuild(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                    ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    FileSource old_file(old_name, FileRole::old_file);
    std::unique_ptr<ChainDiff::Impl> diff = detail::hold_named_diff(diff_name);
    return rebuild_in(old_file, old_name, diff_name, detail::StepDiff{&diff, nullptr}, temp_name, nullptr, observer,
                      options);
  });
}

RebuiltFile rebuild_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                                const std::string& temp_name, ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    FileSource old_file(old_name, FileRole::old_file);
    return rebuild_in(old_file, old_name, diff_name, detail::StepDiff{nullptr, &diff}, temp_name, nullptr, observer,
                      options);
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
  return rebuild_in(old_file, old_name, name, detail::StepDiff{&diff, nullptr}, temp_name_for(new_pattern),
                    &new_pattern, observer, options);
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
  platform::File& temp = held.temp->file();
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
    if (held.temp) held.temp->file().close();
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
  platform::File result = std::move(held.temp->file());
  result.lock_shared();
  return FileSource::adopt(output_name, FileRole::old_file, std::move(result));
}

void commit(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
            const std::string& diff_name) {
  finish_step(std::move(rebuilt), old_name, output_name, diff_name);
}

}  // namespace morvel_core
