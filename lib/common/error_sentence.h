#pragma once
// The English sentence of each error, as Error::what() begins and the C
// interface's morvel_error_text() gives it.
#include "morvel_core/error.h"

namespace morvel_core::detail {

// A static string; "unknown error" for a value that is no code.
const char* error_sentence(Errc code) noexcept;

}  // namespace morvel_core::detail
