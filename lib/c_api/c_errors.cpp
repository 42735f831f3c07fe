/*
 * Gives C callers the name, text and class of an error code, and frees memory the interface handed
 * out. Names and texts are switch cases expanded from the same two error lists, so a code added to
 * a list gets both.
 */
#include "c_api/c_errors.h"

#include <cstdlib>
#include <optional>

namespace morvel_core::c_api {

// The library's values are the C codes themselves (morvel_errors.h).
int code_of(Errc code) noexcept { return static_cast<int>(code); }

std::optional<Errc> errc_of(int code) noexcept {
  for (const Errc errc : kAllErrc) {
    if (static_cast<int>(errc) == code) return errc;
  }
  return std::nullopt;
}

}  // namespace morvel_core::c_api

extern "C" {

const char* morvel_error_name(int code) {
#define MORVEL_C_NAME(NAME, name, value, kind, text) \
  case (value): return "MORVEL_ERROR_" #NAME;
  // MORVEL_ERROR_UNKNOWN must stay in one of the lists: the default case calls this function again
  // with it and would otherwise never end.
  switch (code) {
    case MORVEL_OK:
      return "MORVEL_OK";
      MORVEL_LIBRARY_ERRORS(MORVEL_C_NAME)
      MORVEL_INTERFACE_ERRORS(MORVEL_C_NAME)
    default: return morvel_error_name(MORVEL_ERROR_UNKNOWN);
  }
#undef MORVEL_C_NAME
}

const char* morvel_error_text(int code) {
#define MORVEL_C_TEXT(NAME, name, value, kind, text) \
  case (value): return (text);
  switch (code) {
    case MORVEL_OK:
      return "no error";
      MORVEL_LIBRARY_ERRORS(MORVEL_C_TEXT)
      MORVEL_INTERFACE_ERRORS(MORVEL_C_TEXT)
    default: return morvel_error_text(MORVEL_ERROR_UNKNOWN);
  }
#undef MORVEL_C_TEXT
}

int morvel_error_is_faulty_diff(int code) {
  // Codes that are not library errors find nothing here and so answer 0.
  const std::optional<morvel_core::Errc> errc = morvel_core::c_api::errc_of(code);
  return errc && morvel_core::is_faulty_diff(*errc) ? 1 : 0;
}

int morvel_error_is_check_failure(int code) {
  const std::optional<morvel_core::Errc> errc = morvel_core::c_api::errc_of(code);
  return errc && morvel_core::is_check_failure(*errc) ? 1 : 0;
}

void morvel_free(void* memory) { std::free(memory); }

}  // extern "C"
