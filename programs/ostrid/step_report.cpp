#include "step_report.h"

#include <cstring>
#include "cli/failure_reason.h"

#include "cli/run_failure.h"
#include "messages.h"

namespace morvel {

namespace text = ostrid_text;
namespace code = ostrid_exit;

std::string display_name(const std::string& diff_name) {
  std::string shown = diff_name;
  for (char& c : shown) {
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
  diff_shown_ = false;
}

void ConsoleObserver::not_deleted(const std::string& name, FileRole role, int sys_errno) {
  console_.write_error(format_text(role == FileRole::diff ? text::kDiffNotDeleted : text::kOldNotDeleted, name.c_str(),
                                   std::strerror(sys_errno)));
}

ApplyOptions ConsoleObserver::showing_progress(const ApplyOptions& options) {
  ApplyOptions shown = options;
  shown.progress = [this](const Progress& progress) { progress_.update(progress.done, progress.total); };
  return shown;
}

void fail_with(const Error& error, const ConsoleObserver& observer) {
  observer.end_progress();
  const char* name = error.file().c_str();
  const std::string shown = observer.diff_shown() ? display_name(error.file()) : error.file();
  const std::string reason = reason_for(error.file(), error);
  switch (error.code()) {
    case Errc::cannot_open: fail(code::kUserError, format_text(text::kCannotOpen, name), reason);
    case Errc::cannot_create: fail(code::kUserError, format_text(text::kCannotAccess, name), reason);
    case Errc::wrong_old_size: fail(code::kWrongOldFile, format_text(text::kWrongSize, name), reason);
    case Errc::check_failed:
    case Errc::short_diff:
    case Errc::short_old_file:
      // The result is checked against its diff, which the reason names.
      fail(code::kUserError, text::kBadCrc,
           reason_for(observer.diff_name().empty() ? error.file() : observer.diff_name(), error));
    case Errc::undefined_opcode:
    case Errc::bad_check_text:
    case Errc::damaged_diff:
    case Errc::short_header:
    case Errc::bad_copy_position:
    case Errc::size_bound: fail(code::kFaultyDiff, format_text(text::kFaultyDiff, shown.c_str()), reason);
    case Errc::rename_failed:
      fail(code::kUserError, format_text(text::kRenameFailed, name, error.target().c_str()),
           reason_for(error.target(), error));
    case Errc::out_of_memory: fail(code::kOutOfMemory, text::kOutOfMemory, cause_of(error));
    case Errc::bad_signature: fail(code::kFaultyDiff, format_text(text::kNotSigned, shown.c_str()), reason);
    case Errc::no_room: fail(code::kUserError, format_text(text::kNoRoom, name), reason);
    case Errc::undecidable_step:
      // The temporary file cannot be taken: it may hold the new version.
      observer.console().write_error(format_text(text::kUndecidable, error.target().c_str(), name));
      fail(code::kUserError, format_text(text::kCannotAccess, name), reason);
    default: break;
  }
  // A failed read or write: the exit code tells whose.
  switch (error.role()) {
    case FileRole::old_file: fail(code::kWrongOldFile, format_text(text::kCannotAccess, name), reason);
    case FileRole::diff: fail(code::kFaultyDiff, format_text(text::kCannotAccess, shown.c_str()), reason);
    default: fail(code::kUserError, format_text(text::kCannotAccess, name), reason);
  }
}

std::uint16_t rebuild_step(const std::string& old_name, const std::string& diff_name, const std::string& temp_name,
                           Console& console) {
  ConsoleObserver observer(console);
  try {
    return rebuild(old_name, diff_name, temp_name, &observer, observer.showing_progress({})).result().day;
  } catch (const Error& error) {
    fail_with(error, observer);
  }
}

}  // namespace morvel
