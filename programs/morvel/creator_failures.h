#pragma once
// How morvel reports each failure of the library: one row for every Errc, in
// the order of morvel_errors.h, so that a new code cannot slip through unseen.
#include <cstddef>

#include "morvel_core/error.h"

namespace morvel_core::cli {

// The message a failure is worded with.
enum class CreatorWording {
  old_too_small,  // kOldTooSmall
  new_too_small,  // kNewTooSmall
  too_large,      // kTooLarge, with the file's name
  no_memory,      // kNoMemory
  cannot_create,  // kCannotCreate, with the file's name
  bad_day,        // kBadDay
  cannot_access,  // kCannotAccess, with the file's name
};

struct CreatorFailure {
  Errc code;
  int exit_code;
  CreatorWording wording;
};

inline constexpr CreatorFailure kCreatorFailures[] = {
    {Errc::io_error, 1, CreatorWording::cannot_access},
    {Errc::cannot_open, 1, CreatorWording::cannot_access},
    {Errc::cannot_create, 1, CreatorWording::cannot_create},
    {Errc::old_too_small, 1, CreatorWording::old_too_small},
    {Errc::new_too_small, 1, CreatorWording::new_too_small},
    {Errc::too_large, 1, CreatorWording::too_large},
    {Errc::text_too_long, 1, CreatorWording::cannot_access},
    {Errc::wrong_old_size, 1, CreatorWording::cannot_access},
    {Errc::short_old_file, 1, CreatorWording::cannot_access},
    {Errc::short_diff, 1, CreatorWording::cannot_access},
    {Errc::undefined_opcode, 1, CreatorWording::cannot_access},
    {Errc::bad_copy_position, 1, CreatorWording::cannot_access},
    {Errc::size_bound, 1, CreatorWording::cannot_access},
    {Errc::check_failed, 1, CreatorWording::cannot_access},
    {Errc::rename_failed, 1, CreatorWording::cannot_access},
    {Errc::out_of_memory, 1, CreatorWording::no_memory},
    {Errc::damaged_diff, 1, CreatorWording::cannot_access},
    {Errc::short_header, 1, CreatorWording::cannot_access},
    {Errc::bad_argument, 1, CreatorWording::bad_day},
    {Errc::bad_check_text, 1, CreatorWording::cannot_access},
    {Errc::undecidable_step, 1, CreatorWording::cannot_access},
    {Errc::bad_signature, 1, CreatorWording::cannot_access},
    {Errc::no_space, 1, CreatorWording::cannot_access},
    {Errc::name_changed, 1, CreatorWording::cannot_access},
};

// The row of code; a code without one is reported as cannot_access.
inline CreatorFailure creator_failure(Errc code) {
  for (const CreatorFailure& row : kCreatorFailures) {
    if (row.code == code) return row;
  }
  return {code, 1, CreatorWording::cannot_access};
}

}  // namespace morvel_core::cli
