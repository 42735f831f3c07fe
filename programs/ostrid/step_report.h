#pragma once
// How ostrid reports the steps of a chain: the progress line of each diff,
// its "OK", and every failure of the library as its message and exit code.
#include <cstdint>
#include <string>

#include "cli/console.h"
#include "morvel/chain.h"
#include "morvel/error.h"

namespace morvel {

// The diff's name as the console shows it: a to z in capitals. Only for
// display; the file keeps being opened and deleted by its real name.
std::string display_name(const std::string& diff_name);

class ConsoleObserver final : public ChainObserver, public ChainWarnings {
 public:
  explicit ConsoleObserver(Console& console) : console_(console) {}
  void step_started(const std::string& old_name, const std::string& diff_name) override;
  void step_verified(const std::string& diff_name, const ApplyResult& result) override;
  // A warning line on standard error; the run goes on.
  void not_deleted(const std::string& name, FileRole role, int sys_errno) override;
  Console& console() const { return console_; }
  // Whether the current step's diff has been shown (its line begun): from
  // then on messages name it as shown.
  bool diff_shown() const { return diff_shown_; }
  // The diff of the step begun last, as the chain names it.
  const std::string& diff_name() const { return diff_name_; }

 private:
  Console& console_;
  bool diff_shown_ = false;
  std::string diff_name_;
};

// Ends the run with the message and exit code of error (a RunFailure).
[[noreturn]] void fail_with(const Error& error, const ConsoleObserver& observer);

}  // namespace morvel
