/*
 * Builds the message an Error carries and sorts error codes into classes. Sentences and classes
 * are both expanded from the one MORVEL_LIBRARY_ERRORS list, so they cannot drift apart. The
 * message is composed anew whenever a file or target is filled in.
 */
#include "morvel_core/error.h"

#include <cstring>

#include <utility>
#include "common/error_sentence.h"

namespace morvel_core {

namespace detail {

const char* error_sentence(Errc code) noexcept {
#define MORVEL_CORE_SENTENCE(NAME, name, value, kind, text) \
  case Errc::name: return (text);
  // There is no default case: a value outside the list falls through to the return below.
  switch (code) { MORVEL_LIBRARY_ERRORS(MORVEL_CORE_SENTENCE) }
#undef MORVEL_CORE_SENTENCE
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
  // The first file named stays, so an outer caller can offer a name without replacing a more exact
  // one.
  if (file_.empty()) {
    file_ = std::move(file);
    describe();
  }
  return *this;
}

// Starts over each time, so repeated calls do not pile up. With all parts present it reads
// "sentence: a -> b (system reason)".
void Error::describe() {
  what_ = detail::error_sentence(code_);
  if (!file_.empty()) what_ += ": " + file_;
  if (!target_.empty()) what_ += " -> " + target_;
  if (sys_errno_ != 0) what_ += std::string(" (") + std::strerror(sys_errno_) + ")";
}

namespace {

// The class of each code, as the list gives it.
struct Kind {
  Errc code;
  int kind;
};
#define MORVEL_CORE_KIND(NAME, name, value, kind, text) {Errc::name, (kind)},
constexpr Kind kKinds[] = {MORVEL_LIBRARY_ERRORS(MORVEL_CORE_KIND)};
#undef MORVEL_CORE_KIND

int kind_of(Errc code) noexcept {
  for (const Kind& entry : kKinds) {
    if (entry.code == code) return entry.kind;
  }
  // An unlisted code lands here, which makes both predicates below false.
  return MORVEL_CLASS_OTHER;
}

}  // namespace

bool is_check_failure(Errc code) noexcept { return kind_of(code) == MORVEL_CLASS_CHECK_FAILURE; }

bool is_faulty_diff(Errc code) noexcept { return kind_of(code) == MORVEL_CLASS_FAULTY_DIFF; }

}  // namespace morvel_core
