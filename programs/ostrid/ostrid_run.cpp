#include "ostrid_run.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "applier_messages.h"
#include "cli/failure_reason.h"
#include "cli/key_file.h"
#include "cli/run_failure.h"
#include "cli/standard_streams.h"
#include "diff_discovery.h"
#include "morvel/chain.h"
#include "morvel/day_number.h"
#include "morvel/signature.h"
#include "morvel/version.h"
#include "platform/dir_search.h"
#include "platform/directory_prefix.h"
#include "platform/file_system.h"
#include "step_report.h"

namespace morvel::cli {

namespace text = ostrid_text;
namespace code = ostrid_exit;

namespace {

constexpr char kProgram[] = "ostrid";

// -r takes up to this many MiB: far beyond any file system, and still far
// from an overflow once counted in bytes.
constexpr unsigned long kMostReservedMib = 1ul << 30;

constexpr char kBanner[] =
    "\n ostrid - baut die neue Datei aus alter Datei und Diff-Dateien\n"
    " Version " MORVEL_VERSION_STRING "\n";

std::string usage_text() { return format_text(text::kUsage, __DATE__, __TIME__); }

constexpr char kLeadsToStream[] = ": leads to a pipe, socket, terminal or device, which is never replaced or deleted";

// The old file is consumed and the result takes a name: through a name
// that leads to a stream (/dev/stdin, a FIFO) neither has a place.
void refuse_stream_old_name(const std::string& old_name) {
  if (platform::leads_to_stream(old_name)) {
    fail(code::kUserError, format_text(text::kCannotOpen, old_name.c_str()), old_name + kLeadsToStream);
  }
}

void refuse_stream_result_name(const std::string& name) {
  if (platform::leads_to_stream(name)) {
    fail(code::kUserError, format_text(text::kBadParameter, name.c_str()), name + kLeadsToStream);
  }
}

// One diff read as a stream, from standard input or through a name that
// leads to one: applied like a chain of one, but never deleted.
void apply_stream(const std::string& old_name, const std::string& new_pattern, const std::string& diff_name,
                  const ApplyOptions& options, RunEnvironment& env) {
  // The day, and so the result's name, is known only once the diff is
  // read; where it takes no day, the name is checked now.
  if (output_name(new_pattern, 1) == new_pattern) refuse_stream_result_name(new_pattern);
  check_name_length(output_name(new_pattern, 1));
  ConsoleObserver observer(env.console, env.clock);
  try {
    StreamSource diff(diff_name, FileRole::diff);
    RebuiltFile rebuilt = rebuild_from_stream(old_name, diff, diff_name, temp_name_for(new_pattern), &observer,
                                              observer.showing_progress(options));
    const std::string output = output_name(new_pattern, rebuilt.result().day);
    finish_step(std::move(rebuilt), old_name, output, diff_name);
  } catch (const Error& error) {
    fail_with(error, observer);
  }
}

// A result of a chain whose results are named after new_pattern: a plain
// file that bears the pattern's name with its "*" as a day of three digits
// (the pattern itself without one). Empty when there is none.
std::string some_result_of(const std::string& new_pattern) {
  const std::size_t star = new_pattern.find('*');
  if (star == std::string::npos) return platform::leads_to_plain_file(new_pattern) ? new_pattern : std::string();
  const std::string prefix(platform::directory_prefix(new_pattern));
  if (star < prefix.size()) return {};
  std::string digits_pattern = new_pattern;
  digits_pattern.replace(star, 1, "???");
  const std::size_t at = star - prefix.size();
  for (const std::string& entry : platform::search_directory(digits_pattern)) {
    const std::string day = entry.substr(at, 3);
    if (day.find_first_not_of("0123456789") == std::string::npos && platform::leads_to_plain_file(prefix + entry)) {
      return prefix + entry;
    }
  }
  return {};
}

// A chain given its first old file by name cannot be rerun by the same
// command once its first step is done: that file is consumed. Tells the
// user so, and how to go on, when a result of the chain is there.
void explain_consumed_old_file(const Error& error, const std::string& old_name, const std::string& new_pattern,
                               Console& console) {
  if (error.code() != Errc::cannot_open || error.role() != FileRole::old_file || error.file() != old_name) return;
  if (platform::look_at_name(old_name).kind != platform::NameKind::missing) return;
  const std::string result = some_result_of(new_pattern);
  if (result.empty()) return;
  console.write_error(format_text(text::kChainMovedOn, old_name.c_str(), result.c_str(), new_pattern.c_str()));
}

// The public key in the file path; fails the run when it cannot be read or
// holds none.
PublicKey read_public_key_file(const std::string& path) {
  int error = 0;
  const std::optional<std::string> text = read_key_file(path, error);
  if (!text && error != 0) {
    fail(code::kUserError, format_text(text::kCannotOpen, path.c_str()), path + ": " + std::strerror(error));
  }
  const std::optional<PublicKey> key = text ? parse_public_key(*text) : std::nullopt;
  if (!key) {
    fail(code::kUserError, format_text(text::kNoPublicKey, path.c_str()),
         path + ": not a public key file of morvel --keygen");
  }
  return *key;
}

// The number an option carries right after its letter, digits and nothing
// else; saturates far beyond any value it may take. Fails the run without
// one, or beyond high.
unsigned long option_number(const std::string& argument, unsigned long high, const char* what) {
  const std::string digits = argument.substr(2);
  const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  unsigned long value = 0;
  for (const char c : numeric ? digits : std::string()) {
    value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), high + 1);
  }
  if (!numeric || value > high) {
    fail(code::kUserError, format_text(text::kBadParameter, argument.c_str()),
         argument + ": not " + what + " from 0 to " + std::to_string(high));
  }
  return value;
}

// The options: -kFILE, as often as wanted (only diffs that one of these keys
// signed are applied), -dDAY (today's day number for the order by day) and
// -rMIB (the room a result leaves free). Every other argument is a name.
struct OstridOptions {
  ApplyOptions apply;
  std::optional<std::uint16_t> today;
  std::vector<std::string> names;
};

OstridOptions parse_options(const std::vector<std::string>& all_args) {
  OstridOptions options;
  for (const std::string& argument : all_args) {
    const char letter = argument.size() >= 2 && argument[0] == '-' ? static_cast<char>(argument[1] | 0x20) : '\0';
    if (letter == 'k') {
      if (argument.size() == 2) {
        fail(code::kUserError, format_text(text::kBadParameter, argument.c_str()), "-k: no key file named");
      }
      options.apply.accepted_keys.push_back(read_public_key_file(argument.substr(2)));
    } else if (letter == 'd' && !options.today) {
      const unsigned long day = option_number(argument, kMaxDayNumber, "a day number");
      if (day == 0) fail(code::kUserError, format_text(text::kBadParameter, argument.c_str()), argument + ": day 0");
      options.today = static_cast<std::uint16_t>(day);
    } else if (letter == 'r') {
      options.apply.room_reserve = option_number(argument, kMostReservedMib, "a number of MiB") << 20;
    } else {
      options.names.push_back(argument);
    }
  }
  return options;
}

// Where a chain's links break, and what waits for the next run: lines for
// standard error.
struct PlanNotes {
  std::string gap_diff;  // the diff after the gap, empty for none
  std::uint16_t last_day_before = 0;
  std::uint16_t gap_day = 0;
  std::size_t waiting = 0;
  std::string first_waiting;
};

PlanNotes notes_of(const ChainPlan& plan) {
  PlanNotes notes;
  if (plan.gap > 0 && plan.gap < plan.steps.size()) {
    notes.gap_diff = plan.steps[plan.gap].name();
    notes.last_day_before = plan.steps[plan.gap - 1].day();
    notes.gap_day = plan.steps[plan.gap].day();
  }
  notes.waiting = plan.waiting.size();
  if (!plan.waiting.empty()) notes.first_waiting = plan.waiting.front();
  return notes;
}

void run(const std::vector<std::string>& all_args, RunEnvironment& env) {
  OstridOptions parsed = parse_options(all_args);
  const std::vector<std::string>& args = parsed.names;
  const ApplyOptions& options = parsed.apply;
  if (args.size() < 3) fail(code::kUserError, text::kTooFewArguments + usage_text(), "too few arguments");
  // A name too many is almost always a pattern that the shell expanded, and
  // the names before it are then not those meant either.
  if (args.size() > 3) {
    fail(code::kUserError, format_text(text::kBadParameter, args[3].c_str()),
         args[3] + ": a fourth name (quote names with * or ?, or the shell expands them)");
  }
  for (std::size_t i = 0; i < 3; ++i) check_name_length(args[i]);
  // Standard input is for the diff alone: the old file is read at offsets,
  // and the result needs a name.
  for (std::size_t i = 0; i < 2; ++i) {
    if (args[i] == kStandardStreamName) {
      fail(code::kUserError, format_text(text::kBadParameter, args[i].c_str()),
           args[i] + ": only the diff can be a stream");
    }
  }
  const std::string& new_pattern = args[1];
  check_name_length(temp_name_for(new_pattern));

  const std::string old_name = resolve_old_name(args[0]);
  refuse_stream_old_name(old_name);
  // "-", or a name that leads to a pipe or device: one diff, read as it
  // comes. Such a name is no pattern, and its diff is left in place.
  if (args[2] == kStandardStreamName || platform::leads_to_stream(args[2])) {
    apply_stream(old_name, new_pattern, args[2], options, env);
    return;
  }
  const std::uint16_t today = parsed.today ? *parsed.today : env.today().day_of_year;
  ChainPlan plan = plan_chain(collect_diffs(args[2], temp_name_for(new_pattern)), old_name, today, kMaxChainLength);
  // Every name the chain will give must be takeable before the first change
  // on disk.
  for (const ChainDiff& diff : plan.steps) {
    const std::string output = output_name(new_pattern, diff.day());
    check_name_length(output);
    refuse_stream_result_name(output);
  }
  const PlanNotes notes = notes_of(plan);
  ConsoleObserver observer(env.console, env.clock);
  try {
    apply_chain(old_name, std::move(plan.steps), new_pattern, &observer, observer.showing_progress(options));
  } catch (const Error& error) {
    observer.end_progress();
    explain_consumed_old_file(error, old_name, new_pattern, env.console);
    // The first diff past a missing one did not fit: the gap is why.
    if (!notes.gap_diff.empty() && observer.diff_name() == notes.gap_diff &&
        (error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) {
      env.console.write_error(format_text(text::kChainGap, static_cast<unsigned>(notes.last_day_before),
                                          notes.gap_diff.c_str(), static_cast<unsigned>(notes.gap_day)));
    }
    fail_with(error, observer);
  }
  if (notes.waiting > 0) {
    env.console.write_error(format_text(text::kDiffsWaiting, static_cast<unsigned>(kMaxChainLength), notes.waiting,
                                        notes.first_waiting.c_str()));
  }
}

}  // namespace

int run_ostrid(const std::vector<std::string>& args, RunEnvironment& env) {
  const bool alone = args.size() == 1;
  // Asked for alone, the version is one line that scripts can read.
  if (alone && (args[0] == "--version" || args[0] == "-V")) {
    env.console.write("ostrid " MORVEL_VERSION_STRING "\n");
    return 0;
  }
  try {
    env.console.write(kBanner);
    if (alone && (args[0] == "--help" || args[0] == "-h")) {
      env.console.write(text::kHelp);
      return 0;
    }
    run(args, env);
    return 0;
  } catch (const RunFailure& failure) {
    env.console.write(failure.message);
    env.console.write_error(reason_line(kProgram, failure.reason));
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    env.console.write(text::kOutOfMemory);
    env.console.write_error(reason_line(kProgram, "not enough memory"));
    return code::kOutOfMemory;
  }
}

}  // namespace morvel::cli
