#pragma once
// How ostrid reports each failure of the library: one row for every Errc, in
// the order of morvel_errors.h, so that a new code cannot slip through unseen.
#include <cstddef>

#include "applier_messages.h"
#include "morvel_core/error.h"

namespace morvel_core::cli {

// The message a failure is worded with.
enum class ApplierWording {
  cannot_open,    // kCannotOpen, with the file's name
  cannot_access,  // kCannotAccess, with the file's name
  wrong_size,     // kWrongSize, with the old file's name
  bad_crc,        // kBadCrc, the reason naming the diff
  faulty_diff,    // kFaultyDiff, with the diff's name as shown
  rename_failed,  // kRenameFailed, with both names
  out_of_memory,  // kOutOfMemory
  not_signed,     // kNotSigned, with the diff's name as shown
  undecidable,    // kUndecidable on standard error, then kCannotAccess
  no_room,        // kNoRoom, with the result's name
};

// An exit code of 0: the code follows the role of the file that failed.
inline constexpr int kExitByRole = 0;

struct ApplierFailure {
  Errc code;
  int exit_code;
  ApplierWording wording;
};

inline constexpr ApplierFailure kApplierFailures[] = {
    {Errc::io_error, kExitByRole, ApplierWording::cannot_access},
    {Errc::cannot_open, ostrid_exit::kUserError, ApplierWording::cannot_open},
    {Errc::cannot_create, ostrid_exit::kUserError, ApplierWording::cannot_access},
    {Errc::old_too_small, kExitByRole, ApplierWording::cannot_access},
    {Errc::new_too_small, kExitByRole, ApplierWording::cannot_access},
    {Errc::too_large, kExitByRole, ApplierWording::cannot_access},
    {Errc::text_too_long, kExitByRole, ApplierWording::cannot_access},
    {Errc::wrong_old_size, ostrid_exit::kWrongOldFile, ApplierWording::wrong_size},
    {Errc::short_old_file, ostrid_exit::kUserError, ApplierWording::bad_crc},
    {Errc::short_diff, ostrid_exit::kUserError, ApplierWording::bad_crc},
    {Errc::undefined_opcode, ostrid_exit::kFaultyDiff, ApplierWording::faulty_diff},
    {Errc::bad_copy_position, ostrid_exit::kFaultyDiff, ApplierWording::faulty_diff},
    {Errc::size_bound, ostrid_exit::kFaultyDiff, ApplierWording::faulty_diff},
    {Errc::check_failed, ostrid_exit::kUserError, ApplierWording::bad_crc},
    {Errc::rename_failed, ostrid_exit::kUserError, ApplierWording::rename_failed},
    {Errc::out_of_memory, ostrid_exit::kOutOfMemory, ApplierWording::out_of_memory},
    {Errc::damaged_diff, ostrid_exit::kFaultyDiff, ApplierWording::faulty_diff},
    {Errc::short_header, ostrid_exit::kFaultyDiff, ApplierWording::faulty_diff},
    {Errc::bad_argument, kExitByRole, ApplierWording::cannot_access},
    {Errc::bad_check_text, ostrid_exit::kFaultyDiff, ApplierWording::faulty_diff},
    {Errc::undecidable_step, ostrid_exit::kUserError, ApplierWording::undecidable},
    {Errc::bad_signature, ostrid_exit::kFaultyDiff, ApplierWording::not_signed},
    {Errc::no_space, ostrid_exit::kUserError, ApplierWording::no_room},
    {Errc::name_changed, ostrid_exit::kUserError, ApplierWording::cannot_access},
};

// The exit code of a failed read or write: it tells whose.
inline int exit_code_for_role(FileRole role) {
  switch (role) {
    case FileRole::old_file: return ostrid_exit::kWrongOldFile;
    case FileRole::diff: return ostrid_exit::kFaultyDiff;
    default: return ostrid_exit::kUserError;
  }
}

// The row of code; a code without one is reported as a failed access.
inline ApplierFailure applier_failure(Errc code) {
  for (const ApplierFailure& row : kApplierFailures) {
    if (row.code == code) return row;
  }
  return {code, kExitByRole, ApplierWording::cannot_access};
}

}  // namespace morvel_core::cli
