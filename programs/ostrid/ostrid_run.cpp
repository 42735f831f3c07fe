#include "ostrid_run.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "applier_messages.h"
#include "cli/build_stamp.h"
#include "cli/failure_reason.h"
#include "cli/key_file.h"
#include "cli/option_table.h"
#include "cli/run_failure.h"
#include "cli/standard_streams.h"
#include "diff_discovery.h"
#include "morvel/version.h"
#include "morvel_core/chain.h"
#include "morvel_core/chain_check.h"
#include "morvel_core/day_number.h"
#include "morvel_core/diff_info.h"
#include "morvel_core/signature.h"
#include "platform/dir_search.h"
#include "platform/directory_prefix.h"
#include "platform/file_system.h"
#include "step_report.h"

namespace morvel_core::cli {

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

std::string usage_text() { return format_text(text::kUsage, MO_BUILD_DATE, MO_BUILD_TIME); }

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
  if (star == std::string::npos) return platform::leads_to_regular_file(new_pattern) ? new_pattern : std::string();
  const std::string prefix(platform::directory_prefix(new_pattern));
  if (star < prefix.size()) return {};
  std::string digits_pattern = new_pattern;
  digits_pattern.replace(star, 1, "???");
  const std::size_t at = star - prefix.size();
  for (const std::string& entry : platform::search_directory(digits_pattern)) {
    const std::string day = entry.substr(at, 3);
    if (day.find_first_not_of("0123456789") == std::string::npos && platform::leads_to_regular_file(prefix + entry)) {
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

enum ApplierOption { kKey, kDay, kReserve, kQuiet, kInfo, kCheck, kHelp, kVersion };

// Every option of ostrid: adding one is adding its row.
constexpr OptionSpec kApplierOptions[] = {
    {kKey, 'K', "key", OptionValue::required},
    {kDay, 'D', "day", OptionValue::required, true},
    {kReserve, 'R', "reserve", OptionValue::required, true},
    {kQuiet, 'Q', "quiet"},
    {kInfo, 0, "info"},
    {kCheck, 0, "check"},
    // Requests as the one argument, which run_ostrid takes before the rest.
    {kHelp, 'h', "help", OptionValue::none, false, true},
    {kVersion, 'V', "version", OptionValue::none, false, true},
};

// ostrid has always taken every argument but its options as a name.
constexpr UnknownLetters kUnknownLetters = UnknownLetters::names;

std::vector<Argument> applier_arguments(const std::vector<std::string>& args) {
  return read_arguments(args, kApplierOptions);
}

enum class Mode { apply, info, check };

struct ApplierCommand {
  Mode mode = Mode::apply;
  std::vector<std::string> names;
  ApplyOptions options;
  // Today's day number for the order by day, where -d gives it.
  std::optional<std::uint16_t> today;
};

// The number an option carries, digits and nothing else; saturates far
// beyond any value it may take. Fails the run without one, or beyond high.
unsigned long option_number(const Argument& argument, unsigned long high, const char* what) {
  const std::string& digits = argument.value;
  const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  unsigned long value = 0;
  for (const char c : numeric ? digits : std::string()) {
    value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), high + 1);
  }
  if (!numeric || value > high) {
    fail(code::kUserError, format_text(text::kBadParameter, argument.text.c_str()),
         argument.text + ": not " + what + " from 0 to " + std::to_string(high));
  }
  return value;
}

ApplierCommand read_command(const std::vector<std::string>& args) {
  ApplierCommand command;
  for (const Argument& argument : applier_arguments(args)) {
    const std::string& text = argument.text;
    if (is_name(argument, kUnknownLetters)) {
      command.names.push_back(text);
      continue;
    }
    // No part of ostrid has ever known a long option it does not have: a
    // mistyped one is refused rather than taken for a name.
    if (argument.kind == Argument::Kind::unknown_long) {
      fail(code::kUserError, format_text(text::kBadParameter, text.c_str()),
           text + ": no such option (ostrid --help lists them)");
    }
    // Passing over a --help among the names would consume files that the
    // user only meant to ask about.
    if (argument.kind == Argument::Kind::misplaced) {
      fail(code::kUserError, format_text(text::kBadParameter, text.c_str()),
           text + ": a request only as the one argument");
    }
    if (argument.kind != Argument::Kind::option) continue;
    switch (argument.option->id) {
      case kKey:
        // -kFILE, as often as wanted: only diffs that one of these keys
        // signed are applied.
        if (argument.value.empty()) {
          fail(code::kUserError, format_text(text::kBadParameter, text.c_str()), text + ": no key file named");
        }
        command.options.accepted_keys.push_back(read_public_key_file(argument.value));
        break;
      case kDay: {
        // -dDAY, as morvel's: the first one counts.
        if (command.today) break;
        const unsigned long day = option_number(argument, kMaxDayNumber, "a day number");
        if (day == 0) fail(code::kUserError, format_text(text::kBadParameter, text.c_str()), text + ": day 0");
        command.today = static_cast<std::uint16_t>(day);
        break;
      }
      case kReserve:
        // -rMIB: the room a result leaves free on its file system.
        command.options.room_reserve = option_number(argument, kMostReservedMib, "a number of MiB") << 20;
        break;
      case kInfo:
      case kCheck: {
        const Mode mode = argument.option->id == kInfo ? Mode::info : Mode::check;
        if (command.mode != Mode::apply && command.mode != mode) {
          fail(code::kUserError, format_text(text::kBadParameter, text.c_str()),
               text + ": --info or --check, not both");
        }
        command.mode = mode;
        break;
      }
      default: break;
    }
  }
  return command;
}

bool is_stream_name(const std::string& name) { return name == kStandardStreamName || platform::leads_to_stream(name); }

std::uint16_t today_of(const ApplierCommand& command, RunEnvironment& env) {
  return command.today ? *command.today : env.today().day_of_year;
}

// The diffs that the names give, each name a pattern as the diff's name of
// a chain is, each diff held from now on. Nothing is tidied up.
std::vector<ChainDiff> diffs_named(std::vector<std::string>::const_iterator first,
                                   std::vector<std::string>::const_iterator last) {
  std::vector<ChainDiff> diffs;
  for (; first != last; ++first) {
    check_name_length(*first);
    for (ChainDiff& diff : collect_diffs(*first, std::string())) diffs.push_back(std::move(diff));
  }
  return diffs;
}

// A chain as the application takes it: its diffs in the order they apply
// in, at most kMaxChainLength of them, and lines for standard error on what
// the order found: where the links break, and what waits for the next run.
struct Chain {
  explicit Chain(ChainPlan plan_) : plan(std::move(plan_)) {
    if (plan.gap > 0 && plan.gap < plan.steps.size()) {
      gap_diff = plan.steps[plan.gap].name();
      gap_note = format_text(text::kChainGap, static_cast<unsigned>(plan.steps[plan.gap - 1].day()), gap_diff.c_str(),
                             static_cast<unsigned>(plan.steps[plan.gap].day()));
    }
    if (!plan.waiting.empty()) {
      waiting_note = format_text(text::kDiffsWaiting, static_cast<unsigned>(kMaxChainLength), plan.waiting.size(),
                                 plan.waiting.front().c_str());
    }
  }
  ChainPlan plan;
  std::string gap_diff;  // the diff after the gap, empty for none
  std::string gap_note;
  std::string waiting_note;
};

// The chain of diffs whose results are named after new_pattern, from the
// file at old_name. Every name it will give must be takeable before the
// first change on disk.
Chain plan_for(std::vector<ChainDiff> diffs, const std::string& old_name, const std::string& new_pattern,
               std::uint16_t today) {
  Chain chain(plan_chain(std::move(diffs), old_name, today, kMaxChainLength));
  for (const ChainDiff& diff : chain.plan.steps) {
    const std::string output = output_name(new_pattern, diff.day());
    check_name_length(output);
    refuse_stream_result_name(output);
  }
  return chain;
}

// Runs a chain's steps (apply_chain or check_chain) and ends the run with
// their failure; on success the line on what waits, if anything does.
template <class Steps>
void run_chain(Chain& chain, const std::string& old_name, const std::string& new_pattern, const ApplyOptions& options,
               RunEnvironment& env, Steps steps) {
  ConsoleObserver observer(env.console, env.clock);
  try {
    steps(std::move(chain.plan.steps), &observer, observer.showing_progress(options));
  } catch (const Error& error) {
    observer.end_progress();
    explain_consumed_old_file(error, old_name, new_pattern, env.console);
    // The first diff past a missing one did not fit: the gap is why.
    if (!chain.gap_diff.empty() && observer.diff_name() == chain.gap_diff &&
        (error.code() == Errc::wrong_old_size || is_check_failure(error.code()))) {
      env.console.write_error(chain.gap_note);
    }
    fail_with(error, observer);
  }
  if (!chain.waiting_note.empty()) env.console.write_error(chain.waiting_note);
}

void apply(const ApplierCommand& command, RunEnvironment& env) {
  const std::vector<std::string>& args = command.names;
  const ApplyOptions& options = command.options;
  if (args.size() < 3) {
    fail(code::kUserError, text::kTooFewArguments + usage_text(), "too few arguments", text::kSeeHelp);
  }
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
  if (is_stream_name(args[2])) {
    apply_stream(old_name, new_pattern, args[2], options, env);
    return;
  }
  Chain chain =
      plan_for(collect_diffs(args[2], temp_name_for(new_pattern)), old_name, new_pattern, today_of(command, env));
  run_chain(chain, old_name, new_pattern, options, env,
            [&](std::vector<ChainDiff> steps, ChainObserver* observer, const ApplyOptions& shown) {
              apply_chain(old_name, std::move(steps), new_pattern, observer, shown);
            });
}

// --check OLD DIFF...: the chain rebuilt and checked as `ostrid OLD OLD
// DIFF` would apply it, nothing changed.
void check(const ApplierCommand& command, RunEnvironment& env) {
  const std::vector<std::string>& names = command.names;
  if (names.size() < 2) {
    fail(code::kUserError, format_text(text::kBadParameter, "--check"), "--check: the old file and a diff are needed");
  }
  for (const std::string& name : names) check_name_length(name);
  if (names[0] == kStandardStreamName) {
    fail(code::kUserError, format_text(text::kBadParameter, names[0].c_str()),
         names[0] + ": only the diff can be a stream");
  }
  // The results are named as a chain whose new name is the old one's
  // pattern names them, as in ostrid 'db.*' 'db.*' 'db-diff.*'.
  const std::string& new_pattern = names[0];
  check_name_length(temp_name_for(new_pattern));
  const std::string old_name = resolve_old_name(names[0]);
  refuse_stream_old_name(old_name);
  if (names.size() == 2 && is_stream_name(names[1])) {
    ConsoleObserver observer(env.console, env.clock);
    try {
      StreamSource diff(names[1], FileRole::diff);
      check_from_stream(old_name, diff, names[1], &observer, observer.showing_progress(command.options));
    } catch (const Error& error) {
      observer.end_progress();
      fail_with(error, observer);
    }
  } else {
    Chain chain = plan_for(diffs_named(names.begin() + 1, names.end()), old_name, new_pattern, today_of(command, env));
    run_chain(chain, old_name, new_pattern, command.options, env,
              [&](std::vector<ChainDiff> steps, ChainObserver* observer, const ApplyOptions& shown) {
                check_chain(old_name, std::move(steps), new_pattern, observer, shown);
              });
  }
  env.console.write(text::kOnlyChecked);
}

// Every line of --info for one diff.
std::string info_text(const std::string& name, const DiffInfo& info, const std::vector<PublicKey>& keys) {
  std::string lines = format_text(text::kInfoName, name.c_str());
  lines += format_text(text::kInfoForm, info.form == DiffForm::second ? text::kFormSecond
                                        : info.compressed             ? text::kFormPlainCompressed
                                                                      : text::kFormPlain);
  lines += format_text(text::kInfoDay, static_cast<unsigned>(info.day));
  const auto size = [](std::uint64_t bytes) { return static_cast<unsigned long long>(bytes); };
  if (info.check) {
    // The hashes as the check text writes them, which xxhsum -H2 prints.
    const std::string check = compose_check_text(*info.check);
    lines += format_text(text::kInfoOldHashed, size(info.old_size), check.substr(7, 32).c_str());
    lines += format_text(text::kInfoNewHashed, size(info.check->new_size), check.substr(40, 32).c_str());
  } else {
    lines += format_text(text::kInfoOld, size(info.old_size));
    lines += text::kInfoNewUnknown;
  }
  if (info.form != DiffForm::second) lines += format_text(text::kInfoBlockSize, static_cast<unsigned>(info.block_size));
  if (!info.signature) {
    lines += text::kInfoUnsigned;
  } else if (!info.named_signer) {
    lines += text::kInfoSignerUnnamed;
  } else {
    lines += format_text(info.named_signer_verified ? text::kInfoSigner : text::kInfoSignerMismatch,
                         key_fingerprint(*info.named_signer).c_str());
  }
  if (!keys.empty()) {
    const std::optional<DiffIdentity> identity = info.identity();
    const PublicKey* by = nullptr;
    for (const PublicKey& key : keys) {
      if (identity && info.signature && verify_identity(key, *info.signature, *identity)) by = &key;
    }
    lines += by ? format_text(text::kInfoKeyValid, key_fingerprint(*by).c_str()) : std::string(text::kInfoKeyInvalid);
  }
  return lines;
}

// --info DIFF...: what each diff says of itself, in the order a chain
// applies them (all of them, however many). A diff that cannot be read gets
// the message its application would give; the run goes on, and ends with
// the first such exit code.
int show_info(const ApplierCommand& command, RunEnvironment& env) {
  if (command.names.empty()) {
    fail(code::kUserError, format_text(text::kBadParameter, "--info"), "--info: no diff named");
  }
  int exit_code = 0;
  const auto show = [&](const std::string& name, const auto& read) {
    try {
      env.console.write(info_text(name, read(), command.options.accepted_keys));
    } catch (const Error& error) {
      try {
        fail_with(Error(error).with_file(name), ConsoleObserver(env.console, env.clock));
      } catch (const RunFailure& failure) {
        env.console.write(failure.message);
        env.console.write_error(reason_line(kProgram, failure.reason));
        if (exit_code == 0) exit_code = failure.exit_code;
      }
    }
  };
  if (command.names.size() == 1 && is_stream_name(command.names[0])) {
    const std::string& name = command.names[0];
    show(name, [&] {
      StreamSource diff(name, FileRole::diff);
      return read_diff_info(diff);
    });
    return exit_code;
  }
  // No old file tells where a chain begins: pieces of it by their days.
  const ChainPlan plan = plan_chain(diffs_named(command.names.begin(), command.names.end()), std::string(),
                                    today_of(command, env), std::numeric_limits<std::size_t>::max());
  for (const ChainDiff& diff : plan.steps) {
    show(diff.name(), [&] { return read_diff_info(diff); });
  }
  return exit_code;
}

int run(const std::vector<std::string>& args, RunEnvironment& env) {
  const ApplierCommand command = read_command(args);
  switch (command.mode) {
    case Mode::info: return show_info(command, env);
    case Mode::check: check(command, env); return 0;
    case Mode::apply: apply(command, env); return 0;
  }
  return 0;
}

}  // namespace

int run_ostrid(const std::vector<std::string>& args, RunEnvironment& env) {
  const bool alone = args.size() == 1;
  // Asked for alone, the version is one line that scripts can read.
  if (alone && (args[0] == "--version" || args[0] == "-V")) {
    env.console.write("ostrid " MORVEL_VERSION_STRING "\n");
    return 0;
  }
  bool quiet_asked = false;
  for (const Argument& argument : applier_arguments(args)) {
    quiet_asked |= argument.kind == Argument::Kind::option && argument.option->id == kQuiet;
  }
  std::optional<QuietConsole> quiet;
  if (quiet_asked) quiet.emplace(env.console);
  Console& console = quiet ? static_cast<Console&>(*quiet) : env.console;
  RunEnvironment run_env{console, env.today, env.clock, env.peak_memory};
  // A failure shows everything, whether or not -q held the report back.
  const auto failed = [&](const std::string& message, const std::string& errors) {
    if (quiet) quiet->release();
    console.write(message);
    env.console.write_error(errors + separated_value_hints(kProgram, applier_arguments(args), kUnknownLetters));
  };
  try {
    console.write(kBanner);
    if (alone && (args[0] == "--help" || args[0] == "-h")) {
      console.write(text::kHelp);
      return 0;
    }
    const std::string warnings =
        argument_warnings(kProgram, applier_arguments(args), kUnknownLetters, Misplaced::refused);
    if (!warnings.empty()) env.console.write_error(warnings);
    const int exit_code = run(args, run_env);
    // --info that could not read a diff: what it printed is all there is.
    if (exit_code != 0 && quiet) quiet->release();
    return exit_code;
  } catch (const RunFailure& failure) {
    failed(failure.message, reason_line(kProgram, failure.reason) + failure.note);
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    failed(text::kOutOfMemory, reason_line(kProgram, "not enough memory"));
    return code::kOutOfMemory;
  }
}

}  // namespace morvel_core::cli
