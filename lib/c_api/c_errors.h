#pragma once
// The C interface's side of errors: the pinned codes for the library's
// errors, a handle's record of its last failure, and the one guard every
// call of the interface goes through, so that no exception ever crosses
// into C.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/guarded.h"
#include "morvel/morvel_c.h"
#include "morvel_core/error.h"

namespace morvel_core::c_api {

// The pinned code of a library error, and the error of a code (nothing for
// the interface's own codes and for values that are no code).
int code_of(Errc code) noexcept;
std::optional<Errc> errc_of(int code) noexcept;

// What a handle remembers of its last failure.
struct LastError {
  std::string file;
  int sys_errno = 0;
  void clear() {
    file.clear();
    sys_errno = 0;
  }
};

// Runs f, which returns nothing or throws; turns whatever it throws into a
// code and, where there is a handle, records the file and errno in last.
template <typename F>
int guarded(LastError* last, F&& f) noexcept {
  try {
    if (last) last->clear();
    // The library's own boundary first: it turns running out of memory and
    // a failed facility of the standard library into an Error.
    detail::guarded(std::forward<F>(f));
    return MORVEL_OK;
  } catch (const Error& error) {
    if (last) {
      try {
        last->file = error.file();
      } catch (...) {
      }
      last->sys_errno = error.sys_errno();
    }
    // A full file system is worth its own code: the caller can free space
    // and try again, which no other failed write invites.
    if (error.code() == Errc::io_error && error.sys_errno() == ENOSPC) return MORVEL_ERROR_NO_SPACE;
    return code_of(error.code());
  } catch (const std::bad_alloc&) {
    return MORVEL_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return MORVEL_ERROR_UNKNOWN;
  }
}

// A handle's guard against calls from two threads at once, which the
// interface does not allow: the later call gets MORVEL_ERROR_BAD_STATE at
// once and touches nothing, rather than racing the first or waiting on it
// for ever.
class InUse {
 public:
  bool enter() noexcept { return !busy_.exchange(true, std::memory_order_acquire); }
  void leave() noexcept { busy_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> busy_{false};
};

// Runs call (which returns a code and never throws) with handle taken for
// it; a null handle is the call's own to report.
template <typename Handle, typename F>
int exclusive(Handle* handle, F&& call) noexcept {
  if (handle == nullptr) return call();
  if (!handle->in_use.enter()) return MORVEL_ERROR_BAD_STATE;
  const int code = call();
  handle->in_use.leave();
  return code;
}

// The most threads a workers parameter may give a call.
inline constexpr std::int64_t kMostWorkers = 256;

// Throws Error(bad_argument) when a pointer the caller must give is null.
inline void require(const void* pointer) {
  if (pointer == nullptr) throw Error(Errc::bad_argument);
}

}  // namespace morvel_core::c_api
