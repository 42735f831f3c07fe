// The steps of a chain: each result is rebuilt into the temporary file,
// checked, made durable, and only then takes its name, after which its old
// file and its diff go.
#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "apply/continue_apply.h"
#include "chain/done_step.h"
#include "format/header_reading.h"
#include "io/diff_input.h"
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
  if (!diff.is_same_file_as(diff_name)) throw Error(Errc::cannot_open, FileRole::diff, diff_name, ENOENT);
}

// The end of every step, once its result bears its name: the spent diff goes
// first and then the old file, which waits at the temporary name meanwhile
// where it can. A run stopped in between leaves the diff with the old file
// beside it, from which the next run can tell that the step was done; a run
// stopped after the diff has gone leaves a temporary file that the next run
// takes over.
void settle(File& old_file, const std::string& old_name, const std::string& temp_name, File& diff,
            const std::string& diff_name, bool old_is_set_aside) {
  bool set_aside = old_is_set_aside;
  if (!set_aside && old_file.lock_shared() && old_file.is_named(old_name)) {
    set_aside = rename_no_replace(old_name, temp_name);
  }
  remove_if_same_file(diff_name, diff);
  sync_directory_of(diff_name);
  if (set_aside) remove_if_same_file(temp_name, old_file);
  // Also after setting aside: a second hard link of the old file is an old
  // name of its own.
  remove_if_same_file(old_name, old_file);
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
                          const std::string& output_name, File& diff, const std::string& diff_name) {
  if (!temp.is_named(temp_name)) fail_rename(temp_name, output_name);
  if (!names_same_file(old_name, output_name)) {
    if (!rename_no_replace(temp_name, output_name)) fail_rename(temp_name, output_name);
    sync_directory_of(output_name);
    settle(old_file, old_name, temp_name, diff, diff_name, false);
    return;
  }
  if (!old_file.lock_shared()) throw Error(Errc::cannot_open, FileRole::old_file, old_name, EWOULDBLOCK);
  switch (exchange_names(temp_name, output_name)) {
    case Exchange::done:
      sync_directory_of(output_name);
      settle(old_file, old_name, temp_name, diff, diff_name, true);
      return;
    case Exchange::unsupported:
      // One atomic rename onto the old file, now known to be ours: its name
      // never leads to nothing.
      if (!old_file.is_same_file_as(output_name) || !rename_replacing(temp_name, output_name)) {
        fail_rename(temp_name, output_name);
      }
      sync_directory_of(output_name);
      remove_if_same_file(diff_name, diff);
      sync_directory_of(diff_name);
      return;
    case Exchange::failed: break;
  }
  fail_rename(temp_name, output_name);
}

// A step an earlier run had done: what it left is settled as that run would
// have. A file still at the temporary name is the old file set aside, or a
// part of a result; it goes last unless another run holds it.
void settle_done_step(File& old_file, const std::string& old_name, const std::string& temp_name,
                      const std::string& output_name, File& diff, const std::string& diff_name) {
  File left_behind;
  const bool have_left_behind = File::lock_left_behind(temp_name, left_behind) == File::LockOutcome::locked;
  if (old_file.is_same_file_as(output_name)) {
    remove_if_same_file(diff_name, diff);
    sync_directory_of(diff_name);
    if (have_left_behind) remove_if_same_file(temp_name, left_behind);
    return;
  }
  // The result has a name of its own: the old file is still under its name.
  if (have_left_behind) remove_if_same_file(temp_name, left_behind);
  left_behind.close();
  settle(old_file, old_name, temp_name, diff, diff_name, false);
}

}  // namespace

struct RebuiltFile::Impl {
  FileSource old_file;
  FileSource diff;
  std::optional<FileSink> temp;  // none when an earlier run had done the step
  ApplyResult result;
  std::string temp_name;
};

RebuiltFile::RebuiltFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RebuiltFile::RebuiltFile(RebuiltFile&&) noexcept = default;
RebuiltFile& RebuiltFile::operator=(RebuiltFile&&) noexcept = default;
RebuiltFile::~RebuiltFile() = default;
const ApplyResult& RebuiltFile::result() const { return impl_->result; }
const std::string& RebuiltFile::temp_name() const { return impl_->temp_name; }

ChainObserver::~ChainObserver() = default;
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

RebuiltFile rebuild_in(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                       const std::string* new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  bool started = false;
  try {
    FileSource old_file(old_name, FileRole::old_file);
    FileSource diff(diff_name, FileRole::diff);
    // The step shows as begun once the diff has been read as far as its text,
    // and its temporary file is made once the day has been read: a diff that
    // cannot be read leaves nothing behind. A compressed diff is read as it
    // is decompressed.
    DiffInput input(diff);
    DiffHeaderState header;
    continue_header(input.stream(), header, HeaderField::text);
    started = true;
    if (observer) observer->step_started(old_name, diff_name);
    continue_header(input.stream(), header, HeaderField::old_size);
    if (!header.has(HeaderField::day)) throw Error(Errc::short_header, FileRole::diff);

    const std::string result_name = new_pattern ? output_name(*new_pattern, header.header.day) : std::string();
    // A step done by an earlier run: its result is there, and what it left of
    // the old file (perhaps at the temporary name) must not be emptied first.
    const auto done_before = [&] {
      ApplyResult result;
      result.day = header.header.day;
      result.size = size_of(result_name).value_or(0);
      result.check = header.form2                           ? Check::hash
                     : parse_check_text(header.header.text) ? Check::file_crc_and_hash
                                                            : Check::file_crc;
      result.compressed = input.compressed();
      if (observer) observer->step_verified(diff_name, result);
      return RebuiltFile(std::make_unique<RebuiltFile::Impl>(
          RebuiltFile::Impl{std::move(old_file), std::move(diff), std::nullopt, result, temp_name}));
    };
    if (new_pattern && may_have_been_done(temp_name, result_name, file_of(old_file), header)) {
      if (step_was_done(diff_name, result_name, {temp_name, old_name})) return done_before();
      // An old file that does not fit, with a file of the size that does at
      // the temporary name: that may be the old file set aside by a stopped
      // run, and must not be emptied.
      const std::uint64_t wanted = header.header.old_size;
      if (header.has(HeaderField::old_size) && static_cast<std::uint64_t>(file_of(old_file).size()) != wanted &&
          size_of(temp_name) == wanted) {
        throw Error(Errc::wrong_old_size, FileRole::old_file);
      }
    }

    // Never through a symbolic link, never while another run works on it, and
    // never onto an input.
    File locked;
    if (File::create_locked(temp_name, locked, {&file_of(old_file), &file_of(diff)}) != File::LockOutcome::locked) {
      throw Error(Errc::cannot_create, FileRole::result, temp_name, locked.error_number());
    }
    FileSink temp = detail::FileSinkAccess::make(temp_name, FileRole::result, std::move(locked));
    // The result is synced before its old file goes; writing it out while it
    // is made leaves that sync little to wait for.
    temp.write_back_every(kWriteBackStep);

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
      if (new_pattern && is_check_failure(error.code()) && step_was_done(diff_name, result_name, {})) {
        return done_before();
      }
      throw;
    }
    if (observer) observer->step_verified(diff_name, result);
    return RebuiltFile(std::make_unique<RebuiltFile::Impl>(
        RebuiltFile::Impl{std::move(old_file), std::move(diff), std::move(temp), result, temp_name}));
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
  return rebuild_in(old_name, diff_name, temp_name, nullptr, observer, options);
}

RebuiltFile rebuild_step(const std::string& old_name, const std::string& diff_name, const std::string& new_pattern,
                         ChainObserver* observer, const ApplyOptions& options) {
  return rebuild_in(old_name, diff_name, temp_name_for(new_pattern), &new_pattern, observer, options);
}

void commit(RebuiltFile&& rebuilt, const std::string& old_name, const std::string& output_name,
            const std::string& diff_name) {
  RebuiltFile step(std::move(rebuilt));
  RebuiltFile::Impl& held = step.impl();
  File& old_file = file_of(held.old_file);
  File& diff = file_of(held.diff);
  if (!held.temp) {
    settle_done_step(old_file, old_name, held.temp_name, output_name, diff, diff_name);
    return;
  }
  File& temp = detail::FileSinkAccess::file(*held.temp);
  try {
    check_inputs_still_named(old_file, old_name, diff, diff_name);
    give_result_its_name(temp, old_file, old_name, held.temp_name, output_name, diff, diff_name);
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
  return remove_if_same_file(temp_name, left_behind);
}

std::string apply_chain(const std::string& old_name, const std::vector<ChainEntry>& ordered,
                        const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  std::string current = old_name;
  for (const ChainEntry& entry : ordered) {
    RebuiltFile rebuilt = rebuild_step(current, entry.name, new_pattern, observer, options);
    std::string output = output_name(new_pattern, rebuilt.result().day);
    commit(std::move(rebuilt), current, output, entry.name);
    current = std::move(output);
  }
  return current;
}

}  // namespace morvel
