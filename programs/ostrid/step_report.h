#pragma once
// How ostrid reports the steps of a chain: the progress line of each diff,
// its "OK", and every failure of the library as its message and exit code.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "cli/console.h"
#include "cli/progress_line.h"
#include "morvel_core/apply.h"
#include "morvel_core/chain.h"
#include "morvel_core/error.h"
#include "platform/clock.h"

namespace morvel_core::cli {

// The diff's name as the console shows it: a to z in capitals. Only for
// display; the file keeps being opened and deleted by its real name.
std::string display_name(const std::string& diff_name);

class ConsoleObserver final : public ChainObserver {
 public:
  explicit ConsoleObserver(Console& console, std::function<std::uint32_t()> clock = platform::clock_hundredths)
      : console_(console), progress_(console, std::move(clock)) {}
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
  // options, with the rebuilt file's progress shown on a terminal.
  ApplyOptions showing_progress(const ApplyOptions& options);
  // Erases the progress line, before a message.
  void end_progress() const { progress_.clear(); }

 private:
  Console& console_;
  mutable ProgressLine progress_;
  bool diff_shown_ = false;
  std::string diff_name_;
};

// Ends the run with the message and exit code of error (a RunFailure).
[[noreturn]] void fail_with(const Error& error, const ConsoleObserver& observer);

}  // namespace morvel_core::cli
