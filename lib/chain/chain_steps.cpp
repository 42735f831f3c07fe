// The steps of a chain: each result is rebuilt into the temporary file,
// checked, made durable, and only then takes its name, after which its old
// file and its diff go.
#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "apply/continue_apply.h"
#include "chain/done_step.h"
#include "chain/signed_chain.h"
#include "chain/spent_diffs.h"
#include "format/header_reading.h"
#include "io/diff_input.h"
#include "io/file_impl.h"
#include "morvel/chain.h"
#include "morvel/check.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"

namespace morvel {

namespace {

// Measured on 200-500 MB results: 4 to 8 MiB steps took a fifth off the
// whole step, larger ones less.
constexpr std::uint64_t kWriteBackStep = 8u << 20;

File& file_of(FileSource& source) { return detail::FileSourceAccess::of(source).file; }

[[noreturn]] void fail_rename(const std::string& temp_name, const std::string& output_name) {
  throw Error(Errc::rename_failed, FileRole::result, temp_name).with_target(output_name);
}

// A step is made against the files it opened. Another run may have consumed
// or replaced them meanwhile, and a result of files that are gone has no
// place under their names.
void check_inputs_still_named(const File& old_file, const std::string& old_name, const File& diff,
                              const std::string& diff_name) {
  if (!old_file.is_same_file_as(old_name)) throw Error(Errc::cannot_open, FileRole::old_file, old_name, ENOENT);
  // A diff read as a stream has no file to check, and none is ever deleted.
  if (diff.is_open() && !diff.is_same_file_as(diff_name)) {
    throw Error(Errc::cannot_open, FileRole::diff, diff_name, ENOENT);
  }
}

// Passes on what a step could not tidy up to an observer that listens.
void warn_not_deleted(ChainObserver* observer, const std::string& name, FileRole role, int sys_errno) {
  if (auto* warnings = dynamic_cast<ChainWarnings*>(observer)) warnings->not_deleted(name, role, sys_errno);
}

// Deletes a spent file while its name still leads to it; a deletion that
// fails is told, and the step is done all the same.
void remove_spent(const std::string& name, const File& file, FileRole role, ChainObserver* observer) {
  int error = 0;
  if (!remove_if_same_file(name, file, error) && error != 0) warn_not_deleted(observer, name, role, error);
}

// The end of every step, once its result bears its name: the spent diff goes
// first and then the old file, which waits at the temporary name meanwhile
// where it can. A run stopped in between leaves the diff with the old file
// beside it, from which the next run can tell that the step was done; a run
// stopped after the diff has gone leaves a temporary file that the next run
// takes over.
void settle(File& old_file, const std::string& old_name, const std::string& temp_name, File& diff,
            const std::string& diff_name, bool old_is_set_aside, ChainObserver* observer) {
  bool set_aside = old_is_set_aside;
  if (!set_aside && old_file.lock_shared() && old_file.is_named(old_name)) {
    set_aside = rename_no_replace(old_name, temp_name);
  }
  remove_spent(diff_name, diff, FileRole::diff, observer);
  sync_directory_of(diff_name);
  if (set_aside) remove_spent(temp_name, old_file, FileRole::old_file, observer);
  // Also after setting aside: a second hard link of the old file is an old
  // name of its own.
  remove_spent(old_name, old_file, FileRole::old_file, observer);
}

// A rename that a crash could still undo is no rename to build on: nothing
// is deleted for it.
void make_rename_durable(const std::string& temp_name, const std::string& output_name) {
  if (!sync_directory_of(output_name)) fail_rename(temp_name, output_name);
}

// Gives the verified result in the temporary file its name, and settles the
// step. The old file goes only once the result bears its name on disk, so a
// crash leaves one or both, never neither, and a failed rename leaves the old
// file as it was (and the result in the temporary file). An update in place
// swaps the two names in one step, which sets the old file aside; whether it
// is one is asked of the file system, which knows "./data" and "data" for the
// same file. A name is renamed or deleted only while it still leads to the
// file held open since the step began.
//
// The temporary name is one per directory, and every run that uses it holds
// a lock on the file it names, from the moment it creates it until the name
// is given up: its own result under an exclusive lock, the old file set
// aside under a shared one. A run that finds the file at the name locked
// stays away from it, and so never empties nor deletes another run's file.
void give_result_its_name(File& temp, File& old_file, const std::string& old_name, const std::string& temp_name,
                          const std::string& output_name, File& diff, const std::string& diff_name,
                          ChainObserver* observer) {
  if (!temp.is_named(temp_name)) fail_rename(temp_name, output_name);
  if (!names_same_file(old_name, output_name)) {
    if (!rename_no_replace(temp_name, output_name)) fail_rename(temp_name, output_name);
    make_rename_durable(temp_name, output_name);
    settle(old_file, old_name, temp_name, diff, diff_name, false, observer);
    return;
  }
  if (!old_file.lock_shared()) throw Error(Errc::cannot_open, FileRole::old_file, old_name, EWOULDBLOCK);
  switch (exchange_names(temp_name, output_name)) {
    case Exchange::done:
      make_rename_durable(temp_name, output_name);
      settle(old_file, old_name, temp_name, diff, diff_name, true, observer);
      return;
    case Exchange::unsupported:
      // One atomic rename onto the old file, now known to be ours: its name
      // never leads to nothing.
      if (!old_file.is_same_file_as(output_name) || !rename_replacing(temp_name, output_name)) {
        fail_rename(temp_name, output_name);
      }
      make_rename_durable(temp_name, output_name);
      remove_spent(diff_name, diff, FileRole::diff, observer);
      sync_directory_of(diff_name);
      return;
    case Exchange::failed: break;
  }
  fail_rename(temp_name, output_name);
}

// A step an earlier run had done: what it left is settled as that run would
// have. A file still at the temporary name (held since the step looked at
// it) is the old file set aside, or a part of a result; it goes last.
void settle_done_step(File& old_file, const std::string& old_name, const std::string& temp_name,
                      const std::string& output_name, File& diff, const std::string& diff_name, File& left_behind,
                      ChainObserver* observer) {
  if (old_file.is_same_file_as(output_name)) {
    remove_spent(diff_name, diff, FileRole::diff, observer);
    sync_directory_of(diff_name);
    if (left_behind.is_open()) remove_spent(temp_name, left_behind, FileRole::old_file, observer);
    return;
  }
  // The result has a name of its own: the old file is still under its name.
  if (left_behind.is_open()) remove_spent(temp_name, left_behind, FileRole::old_file, observer);
  left_behind.close();
  settle(old_file, old_name, temp_name, diff, diff_name, false, observer);
}

// Whether a file found at the temporary name may be one a run of ours left:
// the process's own, or, where the process is root, the old file's owner's,
// to whom root gives each result (and whose old file an update in place
// sets aside there). Anyone else's is not ours to read, empty or delete: it
// may be held open by whoever put it there.
bool is_ours(const File& left_behind, const File& old_file) {
  const long owner = left_behind.owner();
  if (owner < 0) return false;
  if (static_cast<unsigned long>(owner) == effective_user()) return true;
  return may_give_files_away() && owner == old_file.owner();
}

// Takes what a stopped run left at the temporary name, locked so that no
// other run takes it while the step looks at it; a closed File when nothing
// is there. Refuses anything that is not ours to take.
File take_left_behind(const std::string& temp_name, const File& old_file, const File* diff) {
  File left_behind;
  switch (File::lock_left_behind(temp_name, left_behind, {&old_file, diff})) {
    case File::LockOutcome::locked: break;
    case File::LockOutcome::failed:
      if (left_behind.error_number() == ENOENT) return File();
      [[fallthrough]];
    default: throw Error(Errc::cannot_create, FileRole::result, temp_name, left_behind.error_number());
  }
  if (!is_ours(left_behind, old_file)) throw Error(Errc::cannot_create, FileRole::result, temp_name, EACCES);
  return left_behind;
}

}  // namespace

struct RebuiltFile::Impl {
  FileSource old_file;
  std::optional<FileSource> diff;  // none for a diff read as a stream
  std::optional<FileSink> temp;    // none when an earlier run had done the step
  ApplyResult result;
  std::string temp_name;
  File left_behind;  // what a stopped run left at temp_name, for a step it had done
  ChainObserver* observer = nullptr;
};

RebuiltFile::RebuiltFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RebuiltFile::RebuiltFile(RebuiltFile&&) noexcept = default;
RebuiltFile& RebuiltFile::operator=(RebuiltFile&&) noexcept = default;
RebuiltFile::~RebuiltFile() = default;
const ApplyResult& RebuiltFile::result() const { return impl_->result; }
const std::string& RebuiltFile::temp_name() const { return impl_->temp_name; }

ChainObserver::~ChainObserver() = default;
ChainWarnings::~ChainWarnings() = default;
void ChainObserver::step_started(const std::string&, const std::string&) {}
void ChainObserver::step_verified(const std::string&, const ApplyResult&) {}

namespace {

// The size of the file at path; nothing when there is none to read.
std::optional<std::uint64_t> size_of(const std::string& path) {
  try {
    return FileSource(path).size();
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Whether an earlier, stopped run may have done this step: something is at
// the temporary name, the result's name is taken by another file, or the old
// file does not fit the diff. Only then is the step looked at more closely;
// a chain that runs as it should never pays for it.
bool may_have_been_done(const std::string& temp_name, const std::string& result_name, const File& old_file,
                        const HeaderRead& header) {
  return look_at_name(temp_name).kind != NameKind::missing ||
         (look_at_name(result_name).kind != NameKind::missing && !old_file.is_same_file_as(result_name)) ||
         (header.has(HeaderField::old_size) && static_cast<std::uint64_t>(old_file.size()) != header.header.old_size);
}

// stream: the diff, read once from where it stands, in place of the file
// diff_name; never with new_pattern, whose recognition reads diffs again.
RebuiltFile rebuild_in(const std::string& old_name, const std::string& diff_name, ByteSource* stream,
                       const std::string& temp_name, const std::string* new_pattern, ChainObserver* observer,
                       const ApplyOptions& options) {
  bool started = false;
  try {
    FileSource old_file(old_name, FileRole::old_file);
    std::optional<FileSource> diff;
    if (!stream) diff.emplace(diff_name, FileRole::diff);
    // The step shows as begun once the diff has been read as far as its text,
    // and its temporary file is made once the day has been read: a diff that
    // cannot be read leaves nothing behind. A compressed diff is read as it
    // is decompressed.
    DiffInput input(stream ? *stream : *diff);
    DiffHeaderState header;
    continue_header(input.stream(), header, HeaderField::text);
    started = true;
    if (observer) observer->step_started(old_name, diff_name);
    continue_header(input.stream(), header, HeaderField::old_size);
    if (!header.has(HeaderField::day)) throw Error(Errc::short_header, FileRole::diff);

    // Whatever a stopped run left at the temporary name is looked at before
    // anything is decided from it, and only when it is ours; it is held
    // from now on, so that no other run takes it meanwhile.
    File left_behind = take_left_behind(temp_name, file_of(old_file), diff ? &file_of(*diff) : nullptr);

    const std::string result_name = new_pattern ? output_name(*new_pattern, header.header.day) : std::string();
    // A step done by an earlier run: its result is there, and what it left of
    // the old file (perhaps at the temporary name) must not be deleted first.
    const auto done_before = [&] {
      ApplyResult result;
      result.day = header.header.day;
      result.size = size_of(result_name).value_or(0);
      result.check = header.form2                           ? Check::hash
                     : parse_check_text(header.header.text) ? Check::file_crc_and_hash
                                                            : Check::file_crc;
      result.compressed = input.compressed();
      if (observer) observer->step_verified(diff_name, result);
      return RebuiltFile(std::make_unique<RebuiltFile::Impl>(RebuiltFile::Impl{
          std::move(old_file), std::move(diff), std::nullopt, result, temp_name, std::move(left_behind), observer}));
    };
    if (new_pattern && may_have_been_done(temp_name, result_name, file_of(old_file), header)) {
      switch (step_was_done(diff_name, result_name, {temp_name, old_name}, temp_name)) {
        case StepSeen::done: return done_before();
        case StepSeen::undecidable:
          // Before an update in place swapped them, or after: which of the
          // two is the new version only the user can tell. Both stay.
          throw Error(Errc::undecidable_step, FileRole::result, temp_name).with_target(result_name);
        case StepSeen::not_shown: break;
      }
      // An old file that does not fit, with a file of the size that does at
      // the temporary name: that may be the old file set aside by a stopped
      // run, and must not be deleted.
      const std::uint64_t wanted = header.header.old_size;
      if (header.has(HeaderField::old_size) && static_cast<std::uint64_t>(file_of(old_file).size()) != wanted &&
          size_of(temp_name) == wanted) {
        throw Error(Errc::wrong_old_size, FileRole::old_file);
      }
    }

    // What was left behind is of no more use, and never takes our data:
    // whoever had it open would read the result, or change it after its
    // check. The temporary file is made new, never through a symbolic link,
    // and no one else can hold it.
    if (left_behind.is_open()) {
      int error = 0;
      if (!remove_if_same_file(temp_name, left_behind, error) && error != 0) {
        throw Error(Errc::cannot_create, FileRole::result, temp_name, error);
      }
      left_behind.close();
    }
    File locked;
    if (File::create_locked(temp_name, locked) != File::LockOutcome::locked) {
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
      result = continue_apply(old_file, input.stream(), header, temp, options);
      result.compressed = input.compressed();
      // The result is the old file's successor: it keeps its owner and mode.
      detail::FileSinkAccess::file(temp).take_owner_and_mode_of(file_of(old_file));
      // On stable storage before the old file is deleted for it.
      temp.sync();
    } catch (const Error& error) {
      // A partial result is of no use to anyone, and may be large.
      remove_if_same_file(temp_name, detail::FileSinkAccess::file(temp));
      // An old file of the right size that fails: the file may be the result
      // itself, which a check text tells.
      if (new_pattern && is_check_failure(error.code()) &&
          step_was_done(diff_name, result_name, {}) == StepSeen::done) {
        return done_before();
      }
      throw;
    }
    if (observer) observer->step_verified(diff_name, result);
    return RebuiltFile(std::make_unique<RebuiltFile::Impl>(
        RebuiltFile::Impl{std::move(old_file), std::move(diff), std::move(temp), result, temp_name, File(), observer}));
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
  } catch (const std::bad_alloc&) {
    throw Error(Errc::out_of_memory);
  }
}

}  // namespace

bool RebuiltFile::done_before() const { return !impl_->temp.has_value(); }

RebuiltFile rebuild(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                    ChainObserver* observer, const ApplyOptions& options) {
  return rebuild_in(old_name, diff_name, nullptr, temp_name, nullptr, observer, options);
}

RebuiltFile rebuild_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                                const std::string& temp_name, ChainObserver* observer, const ApplyOptions& options) {
  return rebuild_in(old_name, diff_name, &diff, temp_name, nullptr, observer, options);
}

RebuiltFile rebuild_step(const std::string& old_name, const std::string& diff_name, const std::string& new_pattern,
                         ChainObserver* observer, const ApplyOptions& options) {
  return rebuild_in(old_name, diff_name, nullptr, temp_name_for(new_pattern), &new_pattern, observer, options);
}

void commit(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
            const std::string& diff_name) {
  RebuiltFile step(std::move(rebuilt));
  RebuiltFile::Impl& held = step.impl();
  File& old_file = file_of(held.old_file);
  File no_diff;  // a diff read as a stream: nothing to delete
  File& diff = held.diff ? file_of(*held.diff) : no_diff;
  if (!held.temp) {
    settle_done_step(old_file, old_name, held.temp_name, output_name, diff, diff_name, held.left_behind, held.observer);
    return;
  }
  File& temp = detail::FileSinkAccess::file(*held.temp);
  try {
    check_inputs_still_named(old_file, old_name, diff, diff_name);
    give_result_its_name(temp, old_file, old_name, held.temp_name, output_name, diff, diff_name, held.observer);
  } catch (const Error& error) {
    // After a failed rename the result stays where it is; a result whose
    // inputs are gone is no one's.
    if (error.code() != Errc::rename_failed) remove_if_same_file(held.temp_name, temp);
    throw;
  }
  // Only now may another run take the temporary name: the step's own files
  // have all been given their names or deleted.
  temp.close();
}

bool remove_left_behind(const std::string& temp_name) {
  File left_behind;
  if (File::lock_left_behind(temp_name, left_behind) != File::LockOutcome::locked) return false;
  // Another user's file may be held open by its owner; it is not ours to
  // delete.
  if (left_behind.owner() != static_cast<long>(effective_user())) return false;
  return remove_if_same_file(temp_name, left_behind);
}

namespace {

// Deletes diffs that an earlier run applied but could not delete, reporting
// each as a step done: the first one's step has begun already.
void settle_spent_diffs(const std::string& current, const std::vector<ChainEntry>& spent, ChainObserver* observer) {
  for (std::size_t i = 0; i < spent.size(); ++i) {
    const ChainEntry& entry = spent[i];
    if (observer && i > 0) observer->step_started(current, entry.name);
    ApplyResult result;
    result.day = entry.day;
    result.check = Check::file_crc_and_hash;
    try {
      FileSource diff(entry.name, FileRole::diff);
      DiffInput input(diff);
      result.compressed = input.compressed();
      result.size = FileSource(current).size();
      if (observer) observer->step_verified(entry.name, result);
      remove_spent(entry.name, file_of(diff), FileRole::diff, observer);
    } catch (Error& error) {
      throw error.with_file(error.role() == FileRole::diff ? entry.name : current);
    }
  }
  sync_directory_of(spent.back().name);
}

}  // namespace

std::string apply_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                        const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  for (const ChainEntry& entry : ordered) {
    if (!options.accepted_keys.empty()) require_signed_diff(entry.name, options.accepted_keys);
  }
  std::string current = old_name;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const ChainEntry& entry = ordered[i];
    std::optional<RebuiltFile> rebuilt;
    try {
      rebuilt.emplace(rebuild_step(current, entry.name, new_pattern, observer, options));
    } catch (const Error& error) {
      // An old file that the first diff does not fit may be the result of
      // diffs that an earlier run applied and could not delete.
      if (i != 0 || !(error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) throw;
      const std::size_t spent = count_spent_diffs(current, ordered, new_pattern);
      if (spent == 0) throw;
      settle_spent_diffs(current, std::vector<ChainEntry>(ordered.begin(), ordered.begin() + spent), observer);
      i = spent - 1;
      continue;
    }
    std::string output = output_name(new_pattern, rebuilt->result().day);
    commit(std::move(*rebuilt), current, output, entry.name);
    current = std::move(output);
  }
  return current;
}

}  // namespace morvel
