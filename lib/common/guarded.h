#pragma once
// The library's one error boundary: the body of every public call that can
// fail runs through guarded(), so that a caller sees morvel_core::Error and no
// other exception. Running out of memory, wherever it strikes, becomes
// Errc::out_of_memory; a failed system facility of the standard library
// (a thread that cannot start) becomes Errc::io_error with its errno.
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "morvel_core/error.h"

namespace morvel_core::detail {

template <class Body>
decltype(auto) guarded(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Error(Errc::out_of_memory);
  } catch (const std::length_error&) {
    // A container asked to grow beyond what can be allocated.
    throw Error(Errc::out_of_memory);
  } catch (const std::system_error& failure) {
    const bool has_errno =
        failure.code().category() == std::generic_category() || failure.code().category() == std::system_category();
    throw Error(Errc::io_error, FileRole::unknown, {}, has_errno ? failure.code().value() : 0);
  }
}

}  // namespace morvel_core::detail
