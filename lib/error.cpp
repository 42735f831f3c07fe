/*
 * Builds the message an Error carries and sorts codes into groups for callers. The constructor and
 * the with_ methods store their part and then call describe(), which composes what_ anew from
 * code, file, target and system error, so the text follows the fields. The two predicates look at
 * the code alone, and no code belongs to both.
 */
#include "morvel/error.h"

#include <cstring>

#include <utility>
#include "error_sentence.h"

namespace morvel {

namespace detail {

const char* error_sentence(Errc code) noexcept {
  switch (code) {
    case Errc::io_error: return "a read or write failed";
    case Errc::cannot_open: return "cannot open the file";
    case Errc::cannot_create: return "cannot create the file, or another run holds it";
    case Errc::old_too_small: return "the old file has fewer than 8 bytes";
    case Errc::new_too_small: return "the new file has fewer than 8 bytes";
    case Errc::too_large: return "the file reaches the size limit of 2^31 bytes";
    case Errc::text_too_long: return "the free text is longer than 255 bytes";
    case Errc::wrong_old_size: return "the old file is not the size the diff was made against";
    case Errc::short_old_file: return "a copy reaches behind the end of the old file";
    case Errc::short_diff: return "the diff ends early";
    case Errc::undefined_opcode: return "the diff holds an undefined opcode";
    case Errc::bad_copy_position: return "the diff copies from beyond the size limit";
    case Errc::size_bound: return "the rebuilt file would reach the size bound";
    case Errc::check_failed: return "the rebuilt file fails its check";
    case Errc::rename_failed: return "the result cannot take its name";
    case Errc::out_of_memory: return "not enough memory";
    case Errc::damaged_diff: return "the diff's compression is damaged";
    case Errc::short_header: return "the diff ends inside its header";
    case Errc::bad_argument: return "a value given is outside its range";
    case Errc::bad_check_text: return "the diff's check text is damaged";
    case Errc::bad_signature: return "the diff is not signed by an accepted key";
    case Errc::no_room: return "the new file would not fit into the free space of its file system";
    case Errc::name_changed: return "the name no longer leads to the file the step checked; it is left as it is";
    case Errc::undecidable_step:
      return "a stopped run left the old file and a result, and nothing tells which is which";
  }
  // Reached only by a value that no case names; without a default label, a compiler can warn when
  // a new code lacks its sentence.
  return "unknown error";
}

}  // namespace detail

Error::Error(Errc code, FileRole role, std::string file, int sys_errno)
    : code_(code), role_(role), file_(std::move(file)), sys_errno_(sys_errno) {
  describe();
}

Error& Error::with_target(std::string target) {
  target_ = std::move(target);
  describe();
  return *this;
}

Error& Error::with_file(std::string file) {
  // The first name wins: a file given where the error arose stays when an outer handler, such as
  // the one in read_diff_info, adds its path.
  if (file_.empty()) {
    file_ = std::move(file);
    describe();
  }
  return *this;
}

void Error::describe() {
  // Assigning drops the earlier text, so repeated calls do not pile up. With rename_failed, file
  // a, target b and sys_errno_ 0 this gives "the result cannot take its name: a -> b".
  what_ = detail::error_sentence(code_);
  if (!file_.empty()) what_ += ": " + file_;
  if (!target_.empty()) what_ += " -> " + target_;
  if (sys_errno_ != 0) what_ += std::string(" (") + std::strerror(sys_errno_) + ")";
}

bool is_check_failure(Errc code) noexcept {
  // A diff that ends early counts here, but one that ends inside its header is short_header and
  // counts as faulty below.
  return code == Errc::check_failed || code == Errc::short_diff || code == Errc::short_old_file;
}

bool is_faulty_diff(Errc code) noexcept {
  // bad_signature is in neither group, so a caller that needs it must test for it separately.
  return code == Errc::undefined_opcode || code == Errc::bad_copy_position || code == Errc::size_bound ||
         code == Errc::damaged_diff || code == Errc::short_header || code == Errc::bad_check_text;
}

}  // namespace morvel
