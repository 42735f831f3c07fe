#include "ostrid_run.h"

#include <new>
#include <string>

#include "cli/run_failure.h"
#include "diff_discovery.h"
#include "messages.h"
#include "morvel/chain.h"
#include "morvel/version.h"
#include "step_report.h"

namespace morvel {

namespace text = ostrid_text;
namespace code = ostrid_exit;

namespace {

constexpr char kBanner[] =
    "\n ostrid - baut die neue Datei aus alter Datei und Diff-Dateien\n"
    " Version " MORVEL_VERSION_STRING "\n";

std::string usage_text() { return format_text(text::kUsage, __DATE__, __TIME__); }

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
