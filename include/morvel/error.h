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

#include "morvel/export.h"

namespace morvel {

// The values are fixed: they may be stored, logged or passed across a
// language boundary, and a new code only ever takes the next one.
enum class Errc {
  io_error = 0,            // a read or write failed (sys_errno tells why)
  cannot_open = 1,         // an input cannot be opened: missing, unreadable, or no plain file
  cannot_create = 2,       // an output cannot be created, or another run holds it
  old_too_small = 3,       // creating: the old file has fewer than kMinFileSize bytes
  new_too_small = 4,       // creating: the new file has fewer than kMinFileSize bytes
  too_large = 5,           // an input reaches kFileSizeLimit
  text_too_long = 6,       // creating: a free text longer than kMaxTextLength
  wrong_old_size = 7,      // applying: the old file is not the size the diff was made against
  short_old_file = 8,      // applying: a copy reaches behind the end of the old file
  short_diff = 9,          // applying: the diff ends inside a field, a record or its trailer
  undefined_opcode = 10,   // applying: a record begins with no opcode of the format
  bad_copy_position = 11,  // applying: a copy starts at or beyond kFileSizeLimit
  size_bound = 12,         // applying: the rebuilt file would reach the size bound
  check_failed = 13,       // applying: the rebuilt file does not match the diff's check
  rename_failed = 14,      // a chain step: the result cannot take its name
  out_of_memory = 15,
  damaged_diff = 16,      // applying: a compressed diff's compression is damaged, or it holds more than one frame
  short_header = 17,      // applying: the diff ends inside its header
  bad_argument = 18,      // a value given to a call is outside its range (a day number outside 1 to 366)
  bad_check_text = 19,    // applying: the free text begins with the check text's tag but is no well-formed check text
  undecidable_step = 20,  // a chain step: a stopped run left the old file and a result that each rebuild the other,
                          // and nothing tells which is which
  bad_signature = 21,     // applying: signed diffs were asked for, and this one is not signed by an accepted key
  no_room = 22,           // applying: the new file would take the file system of the result below its reserve
  name_changed = 23,      // a chain step: a name no longer leads to the file the step checked and holds; it is left
                          // as it is
};

// The part a file plays in a call.
enum class FileRole { unknown, old_file, new_file, diff, result };

class MORVEL_API Error : public std::exception {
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
MORVEL_API bool is_check_failure(Errc code) noexcept;
// Whether an error means that the diff itself is damaged.
MORVEL_API bool is_faulty_diff(Errc code) noexcept;

}  // namespace morvel
