#include "ostrid_run.h"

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

void run(const std::vector<std::string>& all_args, RunEnvironment& env) {
  // -kFILE, as often as wanted: only diffs that one of these keys signed
  // are applied. Every other argument is a name.
  std::vector<std::string> args;
  ApplyOptions options;
  for (const std::string& argument : all_args) {
    if (argument.size() >= 2 && argument[0] == '-' && (argument[1] == 'k' || argument[1] == 'K')) {
      if (argument.size() == 2) {
        fail(code::kUserError, format_text(text::kBadParameter, argument.c_str()), "-k: no key file named");
      }
      options.accepted_keys.push_back(read_public_key_file(argument.substr(2)));
    } else {
      args.push_back(argument);
    }
  }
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
  std::vector<ChainEntry> entries = collect_diffs(args[2], temp_name_for(new_pattern));
  order_chain(entries, env.today().day_of_year);
  // Every name the chain will give must be takeable before the first change
  // on disk.
  for (const ChainEntry& entry : entries) {
    const std::string output = output_name(new_pattern, entry.day);
    check_name_length(output);
    refuse_stream_result_name(output);
  }
  ConsoleObserver observer(env.console, env.clock);
  try {
    apply_chain(old_name, entries, new_pattern, &observer, observer.showing_progress(options));
  } catch (const Error& error) {
    observer.end_progress();
    explain_consumed_old_file(error, old_name, new_pattern, env.console);
    fail_with(error, observer);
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
