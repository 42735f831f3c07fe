#include "ostrid_run.h"

#include <new>
#include <string>

#include "cli/run_failure.h"
#include "diff_discovery.h"
#include "messages.h"
#include "morvel/chain.h"
#include "morvel/version.h"
#include "platform/dir_search.h"
#include "platform/file_system.h"
#include "platform/name_pattern.h"
#include "step_report.h"

namespace morvel {

namespace text = ostrid_text;
namespace code = ostrid_exit;

namespace {

constexpr char kBanner[] =
    "\n ostrid - baut die neue Datei aus alter Datei und Diff-Dateien\n"
    " Version " MORVEL_VERSION_STRING "\n";

std::string usage_text() { return format_text(text::kUsage, __DATE__, __TIME__); }

// A result of a chain whose results are named after new_pattern: a plain
// file that bears the pattern's name with its "*" as a day of three digits
// (the pattern itself without one). Empty when there is none.
std::string some_result_of(const std::string& new_pattern) {
  const std::size_t star = new_pattern.find('*');
  if (star == std::string::npos) return leads_to_plain_file(new_pattern) ? new_pattern : std::string();
  const std::string prefix(directory_prefix(new_pattern));
  if (star < prefix.size()) return {};
  std::string digits_pattern = new_pattern;
  digits_pattern.replace(star, 1, "???");
  const std::size_t at = star - prefix.size();
  for (const std::string& entry : search_directory(digits_pattern)) {
    const std::string day = entry.substr(at, 3);
    if (day.find_first_not_of("0123456789") == std::string::npos && leads_to_plain_file(prefix + entry)) {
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
  if (look_at_name(old_name).kind != NameKind::missing) return;
  const std::string result = some_result_of(new_pattern);
  if (result.empty()) return;
  console.warn(format_text(text::kChainMovedOn, old_name.c_str(), result.c_str(), new_pattern.c_str()));
}

void run(const std::vector<std::string>& args, RunEnvironment& env) {
  if (args.size() < 3) fail(code::kUserError, text::kTooFewArguments + usage_text());
  // A name too many is almost always a pattern that the shell expanded, and
  // the names before it are then not those meant either.
  if (args.size() > 3) fail(code::kUserError, format_text(text::kBadParameter, args[3].c_str()));
  for (std::size_t i = 0; i < 3; ++i) check_name_length(args[i]);
  const std::string& new_pattern = args[1];
  check_name_length(temp_name_for(new_pattern));

  const std::string old_name = resolve_old_name(args[0]);
  std::vector<ChainEntry> entries = collect_diffs(args[2], temp_name_for(new_pattern));
  order_chain(entries, env.today().day_of_year);
  // Every name the chain will give must be takeable before the first change
  // on disk.
  for (const ChainEntry& entry : entries) check_name_length(output_name(new_pattern, entry.day));
  ConsoleObserver observer(env.console);
  try {
    apply_chain(old_name, entries, new_pattern, &observer);
  } catch (const Error& error) {
    explain_consumed_old_file(error, old_name, new_pattern, env.console);
    fail_with(error, observer);
  }
}

}  // namespace

int run_ostrid(const std::vector<std::string>& args, RunEnvironment& env) {
  // Asked for alone, the version is one line that scripts can read.
  if (args.size() == 1 && args[0] == "--version") {
    env.console.write("ostrid " MORVEL_VERSION_STRING "\n");
    return 0;
  }
  try {
    env.console.write(kBanner);
    if (args.size() == 1 && args[0] == "--help") {
      env.console.write(usage_text());
      return 0;
    }
    run(args, env);
    return 0;
  } catch (const RunFailure& failure) {
    env.console.write(failure.message);
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    env.console.write(text::kOutOfMemory);
    return code::kOutOfMemory;
  }
}

}  // namespace morvel
