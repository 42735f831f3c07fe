/*
 * Turns an Error into the words a user reads on standard error. cause_of picks the text,
 * reason_for sets a name before it, and reason_line sets the program before a reason and ends the
 * line. They only build strings; printing is left to the caller.
 */
#include "cli/failure_reason.h"

#include <cstring>

namespace morvel_core::cli {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Errc that has no text yet. The results are string literals and need no freeing.
const char* own_words(Errc code) {
  switch (code) {
    case Errc::io_error: return "a read or write failed";
    case Errc::cannot_open: return "cannot be opened";
    case Errc::cannot_create: return "cannot be created, or another run holds it";
    case Errc::old_too_small: return "the old file has fewer than 8 bytes";
    case Errc::new_too_small: return "the new file has fewer than 8 bytes";
    case Errc::too_large:
      return "the file has 2 GiB (2^31 bytes) or more, beyond a plain diff (-z makes a diff of any size)";
    case Errc::text_too_long: return "the free text is longer than 255 bytes";
    case Errc::wrong_old_size: return "not the size of the old file the diff was made against";
    case Errc::short_old_file: return "a copy reaches behind the end of the old file";
    case Errc::short_diff: return "the diff ends early";
    case Errc::undefined_opcode: return "the diff holds a record of no known kind";
    case Errc::bad_copy_position: return "the diff copies from beyond 2 GiB";
    case Errc::size_bound: return "the diff would rebuild a file of 2 GiB or more";
    case Errc::check_failed: return "the rebuilt file does not match the diff (another old file, or a damaged diff)";
    case Errc::rename_failed: return "the result cannot take its name";
    case Errc::out_of_memory: return "not enough memory";
    case Errc::damaged_diff: return "the diff's compression is damaged";
    case Errc::short_header: return "the diff ends inside its header";
    case Errc::bad_argument: return "a value outside its range";
    case Errc::bad_check_text: return "the diff's check text is damaged";
    case Errc::undecidable_step: return "a stopped run left two files that each rebuild the other";
    case Errc::bad_signature: return "not signed by an accepted key (-k)";
    case Errc::no_space: return "the new file would not fit into the free space of its file system";
    case Errc::name_changed:
      return "no longer the file this run checked (someone put another file under the name); left as it is";
  }
  // Reached by a value that matches no case, so that the caller still gets a text and the function
  // does not run off its end.
  return "failed";
}

}  // namespace

std::string cause_of(const Error& error) {
  // A nonzero errno wins over the code: cannot_create with EACCES reads "Permission denied", and
  // the words about another run appear only when the errno is 0. strerror may reuse its buffer, so
  // the text is copied into the returned string at once.
  return error.sys_errno() != 0 ? std::strerror(error.sys_errno()) : own_words(error.code());
}

std::string reason_for(const std::string& name, const Error& error) { return name + ": " + cause_of(error); }

std::string reason_line(const char* program, const std::string& reason) {
  return std::string(program) + ": " + reason + "\n";
}

}  // namespace morvel_core::cli
