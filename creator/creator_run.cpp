/*
 * Carries one run of the creator from the command line to the closing statistics. run_morvel
 * prints the banner and calls create, which settles options and names, opens the files, computes
 * the geometry, has the diff written, then closes the files and measures the result. The steps
 * share one CreatorRun and depend on their order, since later ones use what earlier ones stored
 * there. run_morvel turns a RunFailure or std::bad_alloc thrown on the way into a console message
 * and an exit code.
 */
#include "creator/creator_run.h"

#include <new>
#include <random>
#include <utility>

#include "creator/block_geometry.h"
#include "creator/command_line.h"
#include "creator/creator_messages.h"
#include "creator/creator_options.h"
#include "creator/day_placeholder.h"
#include "creator/diff_maker.h"
#include "creator/file_streams.h"
#include "creator/memory_plan.h"
#include "creator/name_resolution.h"
#include "creator/rolling_hash.h"
#include "format/size_limit.h"
#include "platform/failure.h"
#include "platform/file.h"

namespace mo {

namespace {

// The state of the one run.
struct CreatorRun {
  // The streams in create_diff keep references to the names in here, so the names must not change
  // while those streams exist.
  CreatorOptions options;
  std::uint16_t day = 0;
  File new_file;
  File old_file;
  File diff_file;
  // Holds just the two file sizes after open_files; compute_geometry then supplies the whole
  // value.
  BlockGeometry geometry;
  std::uint32_t start_ticks = 0;
  std::uint32_t end_ticks = 0;
  std::int64_t diff_length = 0;
};

std::string with_name(const char* message, const std::string& name) { return format_text(message, name.c_str()); }

// Opens an input and measures it; a file the format cannot describe is
// refused here, before the diff file is created.
std::int64_t open_input(File& file, const std::string& name) {
  file = File::open_read(name);
  if (!file.is_open()) fail(1, with_name(kCannotOpen, name));
  const std::int64_t length = file.size();
  if (length < 0) fail(1, with_name(kCannotOpen, name));
  if (!within_size_limit(length)) fail(1, with_name(kTooLarge, name));
  return length;
}

void open_files(CreatorRun& run) {
  // The new file is opened first, so it is the one named when neither can be opened.
  const std::int64_t new_size = open_input(run.new_file, run.options.new_name);
  const std::int64_t old_size = open_input(run.old_file, run.options.old_name);
  run.geometry.new_size = new_size;
  run.geometry.old_size = old_size;
  // Creating the diff empties any file of its name; never let that be one of
  // the inputs.
  const std::string& diff_name = run.options.diff_name;
  if (run.new_file.is_same_file_as(diff_name) || run.old_file.is_same_file_as(diff_name)) {
    fail(1, with_name(kCannotCreate, diff_name));
  }
  run.diff_file = File::create(diff_name);
  if (!run.diff_file.is_open()) fail(1, with_name(kCannotCreate, diff_name));
}

std::uint64_t random_hash_base() {
  std::random_device entropy;
  const std::uint64_t raw = (std::uint64_t{entropy()} << 32) ^ entropy();
  // The remainder runs from 0 to kPrime - 513, so the base lies between 256 and kPrime - 257, both
  // included: above every byte value and below the prime.
  return 256 + raw % (RollingHash::kPrime - 512);
}

void create_diff(CreatorRun& run, Console& console) {
  const MemoryPlan plan = plan_memory(run.geometry, run.options.memory_mode);
  console.write(format_text("\n %i Kilobytes alloziiert.\n", static_cast<int>(plan.allocation_total / 1024)));
  // The sequence and the block view of an input share one File, so a read by offset must leave the
  // sequential position alone.
  FileSequence old_sequence(run.old_file, run.options.old_name);
  FileBlocks old_blocks(run.old_file, run.options.old_name);
  FileSequence new_sequence(run.new_file, run.options.new_name);
  FileBlocks new_bytes(run.new_file, run.options.new_name);
  DiffFileSink sink(run.diff_file, run.options.diff_name);
  make_diff({old_sequence, old_blocks, new_sequence, new_bytes}, sink, run.geometry, run.day, random_hash_base(), console);
  // release_all closes the diff file next, so whatever the sink still buffers has to go out here.
  sink.flush();
}

void release_all(CreatorRun& run) {
  run.new_file.close();
  run.old_file.close();
  run.diff_file.close();
}

void create(CreatorRun& run, const std::vector<std::string>& args, RunEnvironment& env) {
  Console& console = env.console;
  run.start_ticks = env.clock();
  const LocalDate today = env.today();
  run.day = today.day_of_year;
  run.options = parse_command_line(args);
  // Placeholders are expanded first because the directory search needs the final names. The diff
  // name gets no search, as that file need not exist yet.
  expand_day_placeholder(run.options.old_name, run.day, today.year);
  expand_day_placeholder(run.options.new_name, run.day, today.year);
  expand_day_placeholder(run.options.diff_name, run.day, today.year);
  resolve_first_match(run.options.old_name);
  resolve_first_match(run.options.new_name);
  console.write(format_text("\n Tag des Jahres: %lu", static_cast<unsigned long>(run.day)));

  open_files(run);
  // The arguments are read before the assignment replaces the geometry they come from.
  run.geometry = compute_geometry(run.options, run.geometry.old_size, run.geometry.new_size, console);
  create_diff(run, console);
  release_all(run);
  run.end_ticks = env.clock();

  // A diff that cannot be opened again to be measured is reported as 0 KB.
  const File finished = File::open_read(run.options.diff_name);
  run.diff_length = finished.is_open() ? std::max<std::int64_t>(finished.size(), 0) : 0;
  console.write(statistics_text(run.start_ticks, run.end_ticks, run.geometry.new_size, run.diff_length));
}

}  // namespace

// The rate multiplies before it divides, which keeps fractions of a second: 10485760 bytes in 250
// ticks give 4194304 bytes per second, or 4096 KB/s.
std::string statistics_text(std::uint32_t start_ticks, std::uint32_t end_ticks, std::int64_t new_size,
                            std::int64_t diff_length) {
  // Swapping keeps the unsigned subtraction from wrapping when the end reading is the smaller: 500
  // and 200 give 300 ticks.
  if (end_ticks < start_ticks) std::swap(start_ticks, end_ticks);
  const std::uint64_t elapsed = end_ticks - start_ticks;
  // Ticks are hundredths of a second: 12345 of them give 123 whole seconds, printed as 2 minutes
  // and 3 seconds.
  const std::uint64_t seconds_total = elapsed / 100;
  const std::uint64_t minutes = seconds_total / 60;
  const std::uint64_t seconds = seconds_total - 60 * minutes;
  // A run too quick for the clock counts as one hundredth for the rate.
  const std::uint64_t rate = (static_cast<std::uint64_t>(new_size) * 100 / std::max<std::uint64_t>(elapsed, 1)) / 1024;
  return format_text("\n Verstrichene Zeit: %lu Minuten und %lu Sekunden. %lu KB/s.\n",
                     static_cast<unsigned long>(minutes), static_cast<unsigned long>(seconds),
                     static_cast<unsigned long>(rate)) +
         format_text(" Groesse der Diff-Datei: %lu KB.\n", static_cast<unsigned long>(diff_length / 1024));
}

int run_morvel(const std::vector<std::string>& args, RunEnvironment& env) {
  env.console.write("\n morvel - erstellt eine Diff-Datei aus alter und neuer Datei\n Version " MO_VERSION "\n");
  try {
    // The run lives inside the try block, so its destructor has finished before a handler writes
    // its message.
    CreatorRun run;
    create(run, args, env);
    env.console.flush();
    return 0;
  } catch (const RunFailure& failure) {
    env.console.write(failure.message);
    env.console.flush();
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    env.console.write(kNoMemory);
    env.console.flush();
    return 1;
  }
}

}  // namespace mo
