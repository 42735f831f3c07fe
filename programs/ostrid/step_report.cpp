/*
 * Turns what happens in a chain of diffs into console lines, and a library Error into the
 * RunFailure that ends the run. step_started keeps the diff's name and marks it as shown, and
 * step_verified takes only the mark back. fail_with reads both, so its wording depends on how far
 * the observer got. It must be given the observer that watched the failing work.
 */
#include "step_report.h"

#include <cstring>
#include "cli/failure_reason.h"

#include "applier_failures.h"
#include "applier_messages.h"
#include "cli/run_failure.h"

namespace morvel_core::cli {

namespace text = ostrid_text;
namespace code = ostrid_exit;

std::string display_name(const std::string& diff_name) {
  std::string shown = diff_name;
  for (char& c : shown) {
    // Only the bytes a to z change, whatever the locale: "db-7.diff" shows as "DB-7.DIFF", and the
    // bytes of a UTF-8 umlaut stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return shown;
}

void ConsoleObserver::step_started(const std::string&, const std::string& diff_name) {
  diff_name_ = diff_name;
  progress_.restart();
  // On the console before the work begins.
  console_.write(format_text(text::kProgressLine, display_name(diff_name).c_str()));
  console_.flush();
  diff_shown_ = true;
}

void ConsoleObserver::step_verified(const std::string&, const ApplyResult&) {
  progress_.clear();
  console_.write(text::kVerified);
  // diff_name_ stays set, so the last diff can still be named after its step is done.
  diff_shown_ = false;
}

void ConsoleObserver::not_deleted(const std::string& name, FileRole role, int sys_errno) {
  console_.write_error(format_text(role == FileRole::diff ? text::kDiffNotDeleted : text::kOldNotDeleted, name.c_str(),
                                   std::strerror(sys_errno)));
}

ApplyOptions ConsoleObserver::showing_progress(const ApplyOptions& options) {
  ApplyOptions shown = options;
  // Replaces a progress callback that options already held. The new one captures this, so the
  // returned options must not be used after the observer is gone.
  shown.progress = [this](const Progress& progress) { progress_.update(progress.done, progress.total); };
  return shown;
}

void fail_with(const Error& error, const ConsoleObserver& observer) {
  observer.end_progress();
  const char* name = error.file().c_str();
  const std::string shown = observer.diff_shown() ? display_name(error.file()) : error.file();
  const std::string reason = reason_for(error.file(), error);
  const ApplierFailure row = applier_failure(error.code());
  // kExitByRole in a row means that the role of the failed file picks the exit code.
  const int exit_code = row.exit_code == kExitByRole ? exit_code_for_role(error.role()) : row.exit_code;
  switch (row.wording) {
    case ApplierWording::cannot_open: fail(exit_code, format_text(text::kCannotOpen, name), reason);
    case ApplierWording::wrong_size: fail(exit_code, format_text(text::kWrongSize, name), reason);
    // An observer that began no step, such as the one show_info makes, has no diff name; the
    // error's own file then stands in.
    case ApplierWording::bad_crc:
      // The result is checked against its diff, which the reason names.
      fail(exit_code, text::kBadCrc,
           reason_for(observer.diff_name().empty() ? error.file() : observer.diff_name(), error));
    case ApplierWording::faulty_diff: fail(exit_code, format_text(text::kFaultyDiff, shown.c_str()), reason);
    case ApplierWording::rename_failed:
      fail(exit_code, format_text(text::kRenameFailed, name, error.target().c_str()),
           reason_for(error.target(), error));
    case ApplierWording::out_of_memory: fail(exit_code, text::kOutOfMemory, cause_of(error));
    case ApplierWording::not_signed: fail(exit_code, format_text(text::kNotSigned, shown.c_str()), reason);
    case ApplierWording::no_room: fail(exit_code, format_text(text::kNoRoom, name), reason);
    case ApplierWording::undecidable:
      // The temporary file cannot be taken: it may hold the new version.
      observer.console().write_error(format_text(text::kUndecidable, error.target().c_str(), name));
      break;
    case ApplierWording::cannot_access:
      // A failed read or write of the diff shows its name as the progress
      // line does.
      if (row.exit_code == kExitByRole && error.role() == FileRole::diff) {
        fail(exit_code, format_text(text::kCannotAccess, shown.c_str()), reason);
      }
      break;
  }
  // Reached by the cases that break: undecidable, after its extra line, and cannot_access for
  // anything but a diff whose exit code goes by role.
  fail(exit_code, format_text(text::kCannotAccess, name), reason);
}

}  // namespace morvel_core::cli
