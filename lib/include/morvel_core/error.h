#pragma once
// What can go wrong, as one exception type. The library never prints and
// never ends the process: every failure reaches the caller as an Error that
// says what happened, to which file (by its role and its name) and, for a
// failed system call, its errno.
//
// Threads: an Error is a value; its const members may be called from several
// threads at once. The free functions here are safe on any thread.
#include <exception>
#include <string>

#include "morvel/morvel_errors.h"

namespace morvel_core {

// The library's failures, as morvel_errors.h lists them: each has the value
// of its C code (MORVEL_ERROR_<NAME>), so a value passes between the two
// unchanged.
#define MORVEL_CORE_ERRC(NAME, name, value, kind, text) name = (value),
enum class Errc { MORVEL_LIBRARY_ERRORS(MORVEL_CORE_ERRC) };
#undef MORVEL_CORE_ERRC

// Every value of Errc, in the list's order.
#define MORVEL_CORE_ERRC(NAME, name, value, kind, text) Errc::name,
inline constexpr Errc kAllErrc[] = {MORVEL_LIBRARY_ERRORS(MORVEL_CORE_ERRC)};
#undef MORVEL_CORE_ERRC

// The part a file plays in a call.
enum class FileRole { unknown, old_file, new_file, diff, result };

class Error : public std::exception {
 public:
  // Any values; sys_errno 0 for none. Builds the sentence what() returns, so
  // it may throw std::bad_alloc (the constructor and the with_ members
  // alone).
  explicit Error(Errc code, FileRole role = FileRole::unknown, std::string file = {}, int sys_errno = 0);

  Errc code() const noexcept { return code_; }
  FileRole role() const noexcept { return role_; }
  // The name of the file concerned, where one is known.
  const std::string& file() const noexcept { return file_; }
  // rename_failed: the name the result was to take.
  const std::string& target() const noexcept { return target_; }
  int sys_errno() const noexcept { return sys_errno_; }
  // An English sentence for logs; programs word their own messages.
  const char* what() const noexcept override { return what_.c_str(); }

  // Sets target(); returns this error, for a throw.
  Error& with_target(std::string target);
  // Names the file concerned where the error does not name one yet; returns
  // this error.
  Error& with_file(std::string file);

 private:
  void describe();

  Errc code_;
  FileRole role_;
  std::string file_;
  std::string target_;
  int sys_errno_;
  std::string what_;
};

// Whether an error means that the diff does not describe a file that can be
// rebuilt from this old file: the verdict a check gives, reached early.
bool is_check_failure(Errc code) noexcept;
// Whether an error means that the diff itself is damaged.
bool is_faulty_diff(Errc code) noexcept;

}  // namespace morvel_core
