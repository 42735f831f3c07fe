// Recovery after a stopped run: what it left at the temporary name, whether
// it may have done the step at hand, and the diffs it applied but could not
// delete.
#include "files/step_recovery.h"

#include <cerrno>

#include "common/guarded.h"
#include "files/done_step.h"
#include "files/left_behind.h"
#include "files/result_naming.h"
#include "io/file_impl.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"

namespace morvel_core::detail {

namespace {

// Whether a file found at the temporary name may be one a run of ours left:
// the process's own, or, where the process is root, the old file's owner's,
// to whom root gives each result (and whose old file an update in place
// sets aside there). Anyone else's is not ours to read, empty or delete: it
// may be held open by whoever put it there.
bool is_ours(const platform::File& left_behind, const platform::File& old_file) {
  const long owner = left_behind.owner();
  if (owner < 0) return false;
  if (static_cast<unsigned long>(owner) == platform::effective_user()) return true;
  return platform::may_give_files_away() && owner == old_file.owner();
}

}  // namespace

// Takes what a stopped run left at the temporary name, locked so that no
// other run takes it while the step looks at it; a closed File when nothing
// is there. Refuses anything that is not ours to take.
platform::File take_left_behind(const std::string& temp_name, const platform::File& old_file,
                                const platform::File* diff) {
  platform::File left_behind;
  const LeftBehind taken = lock_left_behind(temp_name, left_behind, {&old_file, diff});
  switch (taken.outcome) {
    case platform::File::LockOutcome::locked: break;
    case platform::File::LockOutcome::failed:
      if (taken.error == ENOENT) return platform::File();
      [[fallthrough]];
    default: throw Error(Errc::cannot_create, FileRole::result, temp_name, taken.error);
  }
  if (!is_ours(left_behind, old_file)) throw Error(Errc::cannot_create, FileRole::result, temp_name, EACCES);
  return left_behind;
}

// Whether an earlier, stopped run may have done this step: something is at
// the temporary name, the result's name is taken by another file, or the old
// file does not fit the diff. Only then is the step looked at more closely;
// a chain that runs as it should never pays for it.
bool may_have_been_done(const std::string& temp_name, const std::string& result_name, const platform::File& old_file,
                        const ChainDiff::Impl& diff) {
  // The size a second form states is 64 bits wide: the plain header's field
  // would not fit a disk image beyond 4 GiB, and every step would look.
  return platform::look_at_name(temp_name).kind != platform::NameKind::missing ||
         (platform::look_at_name(result_name).kind != platform::NameKind::missing &&
          !old_file.is_same_file_as(result_name)) ||
         (diff.header.has(HeaderField::old_size) &&
          static_cast<std::uint64_t>(old_file.size()) != stated_old_size(diff));
}

}  // namespace morvel_core::detail

namespace morvel_core {

bool remove_left_behind(const std::string& temp_name) {
  return detail::guarded([&]() -> bool {
    platform::File left_behind;
    if (detail::lock_left_behind(temp_name, left_behind).outcome != platform::File::LockOutcome::locked) return false;
    // Another user's file may be held open by its owner; it is not ours to
    // delete.
    if (left_behind.owner() != static_cast<long>(platform::effective_user())) return false;
    return platform::remove_if_same_file(temp_name, left_behind);
  });
}

}  // namespace morvel_core

namespace morvel_core::detail {

namespace {

// The file at a step's result name, held from now on; nothing where none
// can be read.
std::optional<FileSource> open_result(const std::string& result_name) {
  try {
    return FileSource(result_name, FileRole::result);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<FileSource> done_by_earlier_run(ChainDiff::Impl& diff, FileSource& old_file, const std::string& temp_name,
                                              const std::string& result_name, platform::File& left_behind) {
  platform::File& old = file_of(old_file);
  if (!may_have_been_done(temp_name, result_name, old, diff)) return std::nullopt;
  if (std::optional<FileSource> result_file = open_result(result_name)) {
    switch (step_was_done(diff, *result_file, {&left_behind, &old}, &left_behind)) {
      case StepSeen::done: return result_file;
      case StepSeen::undecidable:
        // Before an update in place swapped them, or after: which of the
        // two is the new version only the user can tell. Both stay.
        throw Error(Errc::undecidable_step, FileRole::result, temp_name).with_target(result_name);
      case StepSeen::not_shown: break;
    }
  }
  // An old file that does not fit, with a file of the size that does at
  // the temporary name: that may be the old file set aside by a stopped
  // run, and must not be deleted.
  const std::uint64_t wanted = stated_old_size(diff);
  if (diff.header.has(HeaderField::old_size) && static_cast<std::uint64_t>(old.size()) != wanted &&
      left_behind.is_open() && static_cast<std::uint64_t>(left_behind.size()) == wanted) {
    throw Error(Errc::wrong_old_size, FileRole::old_file);
  }
  return std::nullopt;
}

std::optional<FileSource> done_after_all(ChainDiff::Impl& diff, const std::string& result_name) {
  std::optional<FileSource> result_file = open_result(result_name);
  if (result_file && step_was_done(diff, *result_file) == StepSeen::done) return result_file;
  return std::nullopt;
}

ApplyResult settle_spent_diffs(FileSource& current, const std::string& current_name,
                               const std::vector<std::unique_ptr<ChainDiff::Impl>>& ordered, std::size_t spent,
                               ChainObserver* observer, bool delete_them) {
  ApplyResult result;
  for (std::size_t i = 0; i < spent; ++i) {
    ChainDiff::Impl& diff = *ordered[i];
    if (observer && i > 0) observer->step_started(current_name, diff.name);
    try {
      result = done_step_result(diff, current.size());
    } catch (Error& error) {
      throw error.with_file(current_name);
    }
    if (observer) observer->step_verified(diff.name, result);
    if (delete_them) remove_spent(diff.name, diff.file, FileRole::diff, observer);
  }
  if (delete_them && spent > 0) platform::sync_directory_of(ordered[spent - 1]->name);
  return result;
}

}  // namespace morvel_core::detail
