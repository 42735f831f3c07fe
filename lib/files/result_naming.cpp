// The protocol by which a verified result takes its name and the spent
// files go.
#include "files/result_naming.h"

#include <cerrno>

#include "platform/file_system.h"

namespace morvel_core::detail {

namespace {

[[noreturn]] void fail_rename(const std::string& temp_name, const std::string& output_name) {
  throw Error(Errc::rename_failed, FileRole::result, temp_name).with_target(output_name);
}

// Passes on what a step could not tidy up to an observer that listens.
void warn_not_deleted(ChainObserver* observer, const std::string& name, FileRole role, int sys_errno) {
  if (observer != nullptr) observer->not_deleted(name, role, sys_errno);
}

// A name that leads to another file than the one held: someone put it
// there since the step checked what it holds. It is left as it is, and the
// run stops.
void require_still_leads_to(const std::string& name, const platform::File& file, FileRole role) {
  if (platform::name_leads_to(name, file) == platform::NameLeadsTo::other_file) {
    throw Error(Errc::name_changed, role, name);
  }
}

// The end of every step, once its result bears its name: the spent diff goes
// first and then the old file, which waits at the temporary name meanwhile
// where it can. A run stopped in between leaves the diff with the old file
// beside it, from which the next run can tell that the step was done; a run
// stopped after the diff has gone leaves a temporary file that the next run
// takes over.
void settle(platform::File& old_file, const std::string& old_name, const std::string& temp_name, platform::File& diff,
            const std::string& diff_name, bool old_is_set_aside, ChainObserver* observer) {
  // A diff's name taken by another file since the step began: nothing more
  // is done, so that what is left tells what happened.
  if (diff.is_open()) require_still_leads_to(diff_name, diff, FileRole::diff);
  bool set_aside = old_is_set_aside;
  if (!set_aside && old_file.lock_shared() && old_file.is_named(old_name)) {
    set_aside = platform::rename_no_replace(old_name, temp_name);
  }
  if (diff.is_open()) remove_spent(diff_name, diff, FileRole::diff, observer);
  platform::sync_directory_of(diff_name);
  if (set_aside) remove_spent(temp_name, old_file, FileRole::old_file, observer);
  // Also after setting aside: a second hard link of the old file is an old
  // name of its own. The name may lead to the result by now (an update in
  // place), or to what another run put there; either stays.
  int error = 0;
  if (!platform::remove_if_same_file(old_name, old_file, error) && error != 0) {
    warn_not_deleted(observer, old_name, FileRole::old_file, error);
  }
}

// A rename that a crash could still undo is no rename to build on: nothing
// is deleted for it.
void make_rename_durable(const std::string& temp_name, const std::string& output_name) {
  if (!platform::sync_directory_of(output_name)) fail_rename(temp_name, output_name);
}

}  // namespace

}  // namespace morvel_core::detail

namespace morvel_core::detail {

// A step is made against the files it opened. Another run may have consumed
// them meanwhile, and a result of files that are gone has no place under
// their names; a file put under one of their names is not theirs.
void check_inputs_still_named(const platform::File& old_file, const std::string& old_name, const platform::File& diff,
                              const std::string& diff_name) {
  require_still_leads_to(old_name, old_file, FileRole::old_file);
  if (!old_file.is_same_file_as(old_name)) throw Error(Errc::cannot_open, FileRole::old_file, old_name, ENOENT);
  // A diff read as a stream has no file to check, and none is ever deleted.
  if (!diff.is_open()) return;
  require_still_leads_to(diff_name, diff, FileRole::diff);
  if (!diff.is_same_file_as(diff_name)) throw Error(Errc::cannot_open, FileRole::diff, diff_name, ENOENT);
}

// Deletes a spent file while its name still leads to it; a deletion that
// fails is told, and the step is done all the same. Another file under the
// name stays, and stops the run.
void remove_spent(const std::string& name, const platform::File& file, FileRole role, ChainObserver* observer) {
  require_still_leads_to(name, file, role);
  int error = 0;
  if (!platform::remove_if_same_file(name, file, error) && error != 0) warn_not_deleted(observer, name, role, error);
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
void give_result_its_name(platform::File& temp, platform::File& old_file, const std::string& old_name,
                          const std::string& temp_name, const std::string& output_name, platform::File& diff,
                          const std::string& diff_name, ChainObserver* observer) {
  if (!temp.is_named(temp_name)) fail_rename(temp_name, output_name);
  if (!platform::names_same_file(old_name, output_name)) {
    if (!platform::rename_no_replace(temp_name, output_name)) fail_rename(temp_name, output_name);
    make_rename_durable(temp_name, output_name);
    settle(old_file, old_name, temp_name, diff, diff_name, false, observer);
    return;
  }
  if (!old_file.lock_shared()) throw Error(Errc::cannot_open, FileRole::old_file, old_name, EWOULDBLOCK);
  // The swap gives the old file's name to the result only while it is the
  // old file's.
  if (!old_file.is_same_file_as(output_name)) throw Error(Errc::name_changed, FileRole::old_file, old_name);
  switch (platform::exchange_names(temp_name, output_name)) {
    case platform::Exchange::done:
      make_rename_durable(temp_name, output_name);
      settle(old_file, old_name, temp_name, diff, diff_name, true, observer);
      return;
    case platform::Exchange::unsupported:
      // One atomic rename onto the old file, now known to be ours: its name
      // never leads to nothing.
      if (!old_file.is_same_file_as(output_name) || !platform::rename_replacing(temp_name, output_name)) {
        fail_rename(temp_name, output_name);
      }
      make_rename_durable(temp_name, output_name);
      if (diff.is_open()) remove_spent(diff_name, diff, FileRole::diff, observer);
      platform::sync_directory_of(diff_name);
      return;
    case platform::Exchange::failed: break;
  }
  fail_rename(temp_name, output_name);
}

// A step an earlier run had done: what it left is settled as that run would
// have. A file still at the temporary name (held since the step looked at
// it) is the old file set aside, or a part of a result; it goes last.
void settle_done_step(platform::File& old_file, const std::string& old_name, const std::string& temp_name,
                      const std::string& output_name, platform::File& diff, const std::string& diff_name,
                      platform::File& left_behind, ChainObserver* observer) {
  if (diff.is_open()) require_still_leads_to(diff_name, diff, FileRole::diff);
  if (old_file.is_same_file_as(output_name)) {
    if (diff.is_open()) remove_spent(diff_name, diff, FileRole::diff, observer);
    platform::sync_directory_of(diff_name);
    if (left_behind.is_open()) remove_spent(temp_name, left_behind, FileRole::old_file, observer);
    return;
  }
  // The result has a name of its own: the old file is still under its name.
  if (left_behind.is_open()) remove_spent(temp_name, left_behind, FileRole::old_file, observer);
  left_behind.close();
  settle(old_file, old_name, temp_name, diff, diff_name, false, observer);
}

}  // namespace morvel_core::detail
