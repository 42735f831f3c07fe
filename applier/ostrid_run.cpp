/*
 * Carries out one command: prints the banner, turns three names into an ordered chain of diffs and
 * applies it. A failure at any depth is thrown, and run_ostrid turns it into a console message and
 * an exit code.
 */
#include "applier/ostrid_run.h"

#include <new>

#include "applier/diff_chain.h"
#include "applier/messages.h"
#include "platform/failure.h"

namespace mo {

namespace text = ostrid_text;
namespace code = ostrid_exit;

namespace {

constexpr char kBanner[] =
    "\n ostrid - baut die neue Datei aus alter Datei und Diff-Dateien\n"
    " Version " MO_VERSION "\n";

void run(const std::vector<std::string>& args, RunEnvironment& env) {
  if (args.size() < 3) fail(code::kUserError, format_text(text::kUsage, __DATE__, __TIME__));
  DiffChain chain;
  for (std::size_t i = 0; i < 3; ++i) check_name_length(args[i]);
  chain.new_pattern = args[1];
  // The temporary name can be longer than the pattern it comes from: "x*" passes with 2
  // characters, but "_ostrid.tmp" has 11.
  check_name_length(temp_name_for(chain.new_pattern));

  chain.old_name = resolve_old_name(args[0]);
  chain.entries = collect_diffs(args[2]);
  chain.today = order_chain(chain.entries, env.today);
  // Every name the chain will give must be takeable before the first change
  // on disk.
  for (const ChainEntry& entry : chain.entries) {
    // The day lengthens the name: "a*" with day 7 becomes "a007".
    check_name_length(build_output_name(chain.new_pattern, entry.day));
  }
  run_chain(chain, env.console);
}

}  // namespace

int run_ostrid(const std::vector<std::string>& args, RunEnvironment& env) {
  try {
    env.console.write(kBanner);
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

}  // namespace mo
