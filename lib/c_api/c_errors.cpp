#include "c_api/c_errors.h"

#include <cstdlib>
#include <optional>

#include "error_sentence.h"

namespace morvel::c_api {

int code_of(Errc code) noexcept {
  // Spelt out one by one: the C codes are pinned, whatever order the
  // library's own enumeration takes.
  switch (code) {
    case Errc::io_error: return MORVEL_ERROR_IO;
    case Errc::cannot_open: return MORVEL_ERROR_CANNOT_OPEN;
    case Errc::cannot_create: return MORVEL_ERROR_CANNOT_CREATE;
    case Errc::old_too_small: return MORVEL_ERROR_OLD_TOO_SMALL;
    case Errc::new_too_small: return MORVEL_ERROR_NEW_TOO_SMALL;
    case Errc::too_large: return MORVEL_ERROR_TOO_LARGE;
    case Errc::text_too_long: return MORVEL_ERROR_TEXT_TOO_LONG;
    case Errc::wrong_old_size: return MORVEL_ERROR_WRONG_OLD_SIZE;
    case Errc::short_old_file: return MORVEL_ERROR_SHORT_OLD_FILE;
    case Errc::short_diff: return MORVEL_ERROR_SHORT_DIFF;
    case Errc::undefined_opcode: return MORVEL_ERROR_UNDEFINED_OPCODE;
    case Errc::bad_copy_position: return MORVEL_ERROR_BAD_COPY_POSITION;
    case Errc::size_bound: return MORVEL_ERROR_SIZE_BOUND;
    case Errc::check_failed: return MORVEL_ERROR_CHECK_FAILED;
    case Errc::rename_failed: return MORVEL_ERROR_RENAME_FAILED;
    case Errc::out_of_memory: return MORVEL_ERROR_OUT_OF_MEMORY;
    case Errc::damaged_diff: return MORVEL_ERROR_DAMAGED_DIFF;
    case Errc::short_header: return MORVEL_ERROR_SHORT_HEADER;
    case Errc::bad_argument: return MORVEL_ERROR_BAD_ARGUMENT;
    case Errc::bad_check_text: return MORVEL_ERROR_BAD_CHECK_TEXT;
    case Errc::undecidable_step: return MORVEL_ERROR_UNDECIDABLE_STEP;
    case Errc::bad_signature: return MORVEL_ERROR_BAD_SIGNATURE;
    case Errc::no_room: return MORVEL_ERROR_NO_SPACE;
    case Errc::name_changed: return MORVEL_ERROR_NAME_CHANGED;
  }
  return MORVEL_ERROR_UNKNOWN;
}

std::optional<Errc> errc_of(int code) noexcept {
  // Every error the library has; a code none of them gives has none.
  constexpr Errc kAll[] = {
      Errc::io_error,         Errc::cannot_open,       Errc::cannot_create,  Errc::old_too_small,  Errc::new_too_small,
      Errc::too_large,        Errc::text_too_long,     Errc::wrong_old_size, Errc::short_old_file, Errc::short_diff,
      Errc::undefined_opcode, Errc::bad_copy_position, Errc::size_bound,     Errc::check_failed,   Errc::rename_failed,
      Errc::out_of_memory,    Errc::damaged_diff,      Errc::short_header,   Errc::bad_argument,   Errc::bad_check_text,
      Errc::undecidable_step, Errc::bad_signature,     Errc::no_room,        Errc::name_changed,
  };
  for (const Errc errc : kAll) {
    if (code_of(errc) == code) return errc;
  }
  return std::nullopt;
}

}  // namespace morvel::c_api

extern "C" {

const char* morvel_error_name(int code) {
  switch (code) {
    case MORVEL_OK: return "MORVEL_OK";
    case MORVEL_ERROR_IO: return "MORVEL_ERROR_IO";
    case MORVEL_ERROR_CANNOT_OPEN: return "MORVEL_ERROR_CANNOT_OPEN";
    case MORVEL_ERROR_CANNOT_CREATE: return "MORVEL_ERROR_CANNOT_CREATE";
    case MORVEL_ERROR_OLD_TOO_SMALL: return "MORVEL_ERROR_OLD_TOO_SMALL";
    case MORVEL_ERROR_NEW_TOO_SMALL: return "MORVEL_ERROR_NEW_TOO_SMALL";
    case MORVEL_ERROR_TOO_LARGE: return "MORVEL_ERROR_TOO_LARGE";
    case MORVEL_ERROR_TEXT_TOO_LONG: return "MORVEL_ERROR_TEXT_TOO_LONG";
    case MORVEL_ERROR_WRONG_OLD_SIZE: return "MORVEL_ERROR_WRONG_OLD_SIZE";
    case MORVEL_ERROR_SHORT_OLD_FILE: return "MORVEL_ERROR_SHORT_OLD_FILE";
    case MORVEL_ERROR_SHORT_DIFF: return "MORVEL_ERROR_SHORT_DIFF";
    case MORVEL_ERROR_UNDEFINED_OPCODE: return "MORVEL_ERROR_UNDEFINED_OPCODE";
    case MORVEL_ERROR_BAD_COPY_POSITION: return "MORVEL_ERROR_BAD_COPY_POSITION";
    case MORVEL_ERROR_SIZE_BOUND: return "MORVEL_ERROR_SIZE_BOUND";
    case MORVEL_ERROR_CHECK_FAILED: return "MORVEL_ERROR_CHECK_FAILED";
    case MORVEL_ERROR_RENAME_FAILED: return "MORVEL_ERROR_RENAME_FAILED";
    case MORVEL_ERROR_OUT_OF_MEMORY: return "MORVEL_ERROR_OUT_OF_MEMORY";
    case MORVEL_ERROR_DAMAGED_DIFF: return "MORVEL_ERROR_DAMAGED_DIFF";
    case MORVEL_ERROR_SHORT_HEADER: return "MORVEL_ERROR_SHORT_HEADER";
    case MORVEL_ERROR_BAD_ARGUMENT: return "MORVEL_ERROR_BAD_ARGUMENT";
    case MORVEL_ERROR_BAD_CHECK_TEXT: return "MORVEL_ERROR_BAD_CHECK_TEXT";
    case MORVEL_ERROR_UNDECIDABLE_STEP: return "MORVEL_ERROR_UNDECIDABLE_STEP";
    case MORVEL_ERROR_BAD_SIGNATURE: return "MORVEL_ERROR_BAD_SIGNATURE";
    case MORVEL_ERROR_NO_SPACE: return "MORVEL_ERROR_NO_SPACE";
    case MORVEL_ERROR_BAD_STATE: return "MORVEL_ERROR_BAD_STATE";
    case MORVEL_ERROR_TOO_SMALL_BUFFER: return "MORVEL_ERROR_TOO_SMALL_BUFFER";
    case MORVEL_ERROR_NAME_CHANGED: return "MORVEL_ERROR_NAME_CHANGED";
    default: return "MORVEL_ERROR_UNKNOWN";
  }
}

const char* morvel_error_text(int code) {
  // The interface's own codes, and the one it gives a full file system.
  switch (code) {
    case MORVEL_OK: return "no error";
    case MORVEL_ERROR_NO_SPACE: return "the file system has no room left for the file";
    case MORVEL_ERROR_BAD_STATE: return "the call does not fit the handle's state";
    case MORVEL_ERROR_TOO_SMALL_BUFFER: return "the buffer given is too small for the text";
    default: break;
  }
  const std::optional<morvel::Errc> errc = morvel::c_api::errc_of(code);
  return errc ? morvel::detail::error_sentence(*errc) : "an error this version of the interface has no code for";
}

int morvel_error_is_faulty_diff(int code) {
  const std::optional<morvel::Errc> errc = morvel::c_api::errc_of(code);
  return errc && morvel::is_faulty_diff(*errc) ? 1 : 0;
}

int morvel_error_is_check_failure(int code) {
  const std::optional<morvel::Errc> errc = morvel::c_api::errc_of(code);
  return errc && morvel::is_check_failure(*errc) ? 1 : 0;
}

void morvel_free(void* memory) { std::free(memory); }

}  // extern "C"
