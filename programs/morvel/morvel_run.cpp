#include "morvel_run.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "allocation_figure.h"
#include "cli/failure_reason.h"
#include "cli/first_match.h"
#include "cli/progress_line.h"
#include "cli/run_failure.h"
#include "cli/standard_streams.h"
#include "command_line.h"
#include "creator_failures.h"
#include "creator_messages.h"
#include "creator_options.h"
#include "day_placeholder.h"
#include "key_pair_files.h"
#include "morvel/version.h"
#include "morvel_core/create.h"
#include "morvel_core/error.h"
#include "morvel_core/file_stream.h"
#include "morvel_core/limits.h"
#include "platform/file_system.h"

namespace morvel_core::cli {

namespace {

constexpr char kProgram[] = "morvel";

// The state of the one run.
struct CreatorRun {
  CreatorOptions options;
  std::uint16_t day = 0;
  std::shared_ptr<const SecretKey> signing_key;  // -k
  std::optional<FileSource> new_file;
  std::optional<FileSource> old_file;
  // The diff: a file that takes its name when complete, or standard output.
  std::optional<FileSink> diff_file;
  std::optional<StandardOutputSink> diff_stream;

  ByteSink& diff() { return diff_file ? static_cast<ByteSink&>(*diff_file) : *diff_stream; }
};

std::string with_name(const char* message, const std::string& name) { return format_text(message, name.c_str()); }

// Every failure of the library as the creator has always reported it.
[[noreturn]] void fail_with(const Error& error, const CreatorOptions& options) {
  const std::string& name = error.role() == FileRole::old_file || error.code() == Errc::old_too_small ? options.old_name
                            : error.role() == FileRole::new_file || error.code() == Errc::new_too_small
                                ? options.new_name
                                : options.diff_name;
  const std::string reason = reason_for(name, error);
  const CreatorFailure row = creator_failure(error.code());
  switch (row.wording) {
    case CreatorWording::old_too_small: fail(row.exit_code, kOldTooSmall, reason);
    case CreatorWording::new_too_small: fail(row.exit_code, kNewTooSmall, reason);
    case CreatorWording::too_large: fail(row.exit_code, with_name(kTooLarge, name), reason);
    case CreatorWording::no_memory: fail(row.exit_code, kNoMemory, cause_of(error));
    case CreatorWording::cannot_create: fail(row.exit_code, with_name(kCannotCreate, name), reason);
    case CreatorWording::bad_day: fail(row.exit_code, kBadDay, cause_of(error));
    case CreatorWording::cannot_access: break;
  }
  fail(row.exit_code, with_name(kCannotAccess, name), reason);
}

// Resolves an old or new name to its first match; only the directory's own
// entries are refused, relative names such as ./old.dat or ../v1/old.dat and
// dotfiles are ordinary names.
void resolve_first_match(std::string& name) {
  // Both are read at offsets, which a stream cannot offer.
  if (name == kStandardStreamName) fail(1, with_name(kBadParameter, name), name + ": only the diff can be a stream");
  const std::optional<FirstMatch> match = first_match(name);
  if (!match) fail(1, with_name(kBadParameter, name), name + ": no such file, or no match");
  if (match->entry == "." || match->entry == "..") {
    fail(1, with_name(kBadParameter, match->name), match->name + ": a directory's own entry");
  }
  if (name_too_long(match->name)) fail(1, with_name(kBadParameter, match->name), match->name + ": File name too long");
  name = match->name;
}

// Whether the run writes the second form, which has no size limit.
bool writes_second_form(const CreatorOptions& options) {
  return options.compression_level > 0 && !options.no_check_text;
}

bool fits_plain_form(std::uint64_t size) { return size < static_cast<std::uint64_t>(kFileSizeLimit); }

// Opens an input and measures it; a file the plain form cannot describe is
// refused here, before the diff file is created.
void open_input(std::optional<FileSource>& file, const std::string& name, FileRole role, bool plain_form) {
  try {
    file.emplace(name, role);
    if (plain_form && !fits_plain_form(file->size())) {
      fail(1, with_name(kTooLarge, name), reason_for(name, Error(Errc::too_large)));
    }
  } catch (const Error& error) {
    fail(1, with_name(kCannotOpen, name), reason_for(name, error));
  }
}

void open_files(CreatorRun& run) {
  const bool plain_form = !writes_second_form(run.options);
  open_input(run.new_file, run.options.new_name, FileRole::new_file, plain_form);
  open_input(run.old_file, run.options.old_name, FileRole::old_file, plain_form);
  const std::string& diff_name = run.options.diff_name;
  const std::string is_an_input = ": is the old or the new file";
  if (diff_name == kStandardStreamName) {
    try {
      run.diff_stream.emplace(FileRole::diff);
    } catch (const Error& error) {
      fail(1, with_name(kCannotCreate, diff_name), reason_for(diff_name, error));
    }
    // Standard output redirected into an input would overwrite it as it is read.
    if (run.diff_stream->is_file(run.options.new_name) || run.diff_stream->is_file(run.options.old_name)) {
      fail(1, with_name(kCannotCreate, diff_name), diff_name + is_an_input);
    }
    return;
  }
  // The finished diff takes the place of any file of its name; never let
  // that be one of the inputs.
  if (run.new_file->same_file_as(diff_name) || run.old_file->same_file_as(diff_name)) {
    fail(1, with_name(kCannotCreate, diff_name), diff_name + is_an_input);
  }
  // A name such as /dev/stdout is a way into a stream that someone set up,
  // and replacing it would break it for everyone; "-" is the way.
  if (platform::leads_to_stream(diff_name)) {
    fail(1, with_name(kCannotCreate, diff_name),
         diff_name + ": leads to a pipe, socket, terminal or device, which is never replaced (- is standard output)");
  }
  // Written under a temporary name and given its own only when complete:
  // a failed or killed run leaves no partial diff, an earlier diff of the
  // name stays until then, and a link planted at the name is replaced, never
  // written through.
  try {
    run.diff_file.emplace(FileSink::replacing(diff_name, FileRole::diff));
  } catch (const Error& error) {
    fail(1, with_name(kCannotCreate, diff_name), reason_for(diff_name, error));
  }
}

CreateOptions create_options(const CreatorRun& run, Console& console, ProgressLine& line) {
  CreateOptions options;
  switch (run.options.size_option) {
    case SizeOption::none: options.block_request = BlockRequest::automatic; break;
    case SizeOption::block_count:
      options.block_request = BlockRequest::block_count;
      options.requested = run.options.requested_count;
      break;
    case SizeOption::block_size:
      options.block_request = BlockRequest::block_size;
      options.requested = run.options.requested_size;
      break;
  }
  options.header_text = run.options.no_check_text ? HeaderText::none : HeaderText::check;
  options.compression_level = run.options.compression_level;
  // -z: the second form, which always carries its check text; with -p the
  // plain diff as one zstd frame, as older versions wrote it, for receivers
  // whose ostrid knows no second form. Without -z the plain form, which
  // morvel has always written.
  options.form = writes_second_form(run.options) ? DiffForm::second : DiffForm::plain;
  options.day = run.day;
  options.signing_key = run.signing_key;
  // Progress is on the console before the work it announces.
  // On a terminal, a progress line over both stages: the old file read,
  // then the new one.
  const std::uint64_t old_size = run.old_file->size();
  const std::uint64_t total = old_size + run.new_file->size();
  options.progress = [&console, &line, old_size, total](CreateStage stage, const Progress& progress) {
    if (progress.done == 0) {
      line.clear();
      console.write(stage == CreateStage::indexing ? "\n Erstelle CRCs der alten Datei...\n"
                                                   : " Berechne Unterschiede...\n");
      console.flush();
    }
    line.update((stage == CreateStage::scanning ? old_size : 0) + progress.done, total);
  };
  return options;
}

void create(CreatorRun& run, const std::vector<std::string>& args, RunEnvironment& env) {
  Console& console = env.console;
  const std::uint32_t start_ticks = env.clock();
  const platform::LocalDate today = env.today();
  run.options = parse_command_line(args);
  // The key is read first: without it there is nothing to do.
  if (!run.options.key_file.empty()) run.signing_key = read_secret_key_file(run.options.key_file);
  // A day given takes today's place everywhere: the header, the names, the
  // report. The year stays this one.
  run.day = run.options.day != 0 ? run.options.day : today.day_of_year;
  expand_day_placeholder(run.options.old_name, run.day, today.year);
  expand_day_placeholder(run.options.new_name, run.day, today.year);
  expand_day_placeholder(run.options.diff_name, run.day, today.year);
  resolve_first_match(run.options.old_name);
  resolve_first_match(run.options.new_name);
  console.write(format_text("\n Tag des Jahres: %lu", static_cast<unsigned long>(run.day)));

  open_files(run);
  ProgressLine line(console, env.clock);
  const CreateOptions options = create_options(run, console, line);
  const std::uint64_t new_size = run.new_file->size();
  try {
    // The block lines tell of the plain form's blocks, as they always have.
    // The second form has none: it tells what it works with instead.
    if (options.form == DiffForm::plain) {
      const BlockGeometry geometry = plan_geometry(options, run.old_file->size(), new_size);
      console.write(format_text("\n Blockgroesse: %i\n Anzahl der Bloecke in der alten Datei: %i\n",
                                int{geometry.block_size}, int{geometry.block_count}));
      console.write(format_text("\n %i Kilobytes alloziiert.\n",
                                static_cast<int>(allocation_figure(geometry, run.options.memory_mode) / 1024)));
    } else {
      // The second form takes files of any size, empty ones too; morvel
      // holds both to the least that it has always asked for.
      if (run.old_file->size() < static_cast<std::uint64_t>(kMinFileSize)) {
        throw Error(Errc::old_too_small, FileRole::old_file);
      }
      if (new_size < static_cast<std::uint64_t>(kMinFileSize)) throw Error(Errc::new_too_small, FileRole::new_file);
      const SecondFormPlan plan = plan_second_form(options, run.old_file->size());
      console.write(format_text(kSecondFormPlan, plan.level, static_cast<unsigned long long>(plan.anchor_spacing),
                                static_cast<unsigned long long>(plan.index_bytes / 1024)));
    }
    create_diff(*run.old_file, *run.new_file, run.diff(), options);
    line.clear();
    if (run.diff_file) {
      run.diff_file->commit();
    } else {
      run.diff_stream->flush();
    }
  } catch (const Error& error) {
    line.clear();
    fail_with(error, run.options);
  }
  // The file just written, measured while it is still held; a stream by
  // what went into it.
  const auto diff_length = static_cast<std::int64_t>(run.diff_file ? run.diff_file->size() : run.diff_stream->size());
  run.new_file.reset();
  run.old_file.reset();
  run.diff_file.reset();
  run.diff_stream.reset();
  const std::uint32_t end_ticks = env.clock();
  console.write(statistics_text(start_ticks, end_ticks, static_cast<std::int64_t>(new_size), diff_length));
  // What the second form took, measured rather than planned: its memory
  // does not follow a table.
  if (options.form == DiffForm::second) {
    if (const std::optional<std::uint64_t> peak = env.peak_memory()) {
      console.write(format_text(kPeakMemory, static_cast<unsigned long long>(*peak / 1024)));
    }
  }
}

}  // namespace

std::string statistics_text(std::uint32_t start_ticks, std::uint32_t end_ticks, std::int64_t new_size,
                            std::int64_t diff_length) {
  // The clock counts hundredths in 32 bits and wraps; the difference modulo
  // 2^32 is the time that passed.
  const std::uint64_t elapsed = static_cast<std::uint32_t>(end_ticks - start_ticks);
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
  const bool alone = args.size() == 1;
  // Asked for alone, the version is one line that scripts can read.
  if (alone && (args[0] == "--version" || args[0] == "-V")) {
    env.console.write("morvel " MORVEL_VERSION_STRING "\n");
    env.console.flush();
    return 0;
  }
  const bool keygen = args.size() == 2 && args[0] == "--keygen";
  // With the diff on standard output, everything else goes to standard
  // error, so that the stream holds the diff alone.
  ErrorsOnlyConsole errors_only(env.console);
  Console& shown = diff_goes_to_standard_output(args) ? static_cast<Console&>(errors_only) : env.console;
  std::optional<QuietConsole> quiet;
  if (!keygen && quiet_requested(args)) quiet.emplace(shown);
  Console& report = quiet ? static_cast<Console&>(*quiet) : shown;
  report.write("\n morvel - erstellt eine Diff-Datei aus alter und neuer Datei\n Version " MORVEL_VERSION_STRING "\n");
  if (alone && (args[0] == "--help" || args[0] == "-h")) {
    report.write(creator_help_text());
    report.flush();
    return 0;
  }
  if (!keygen) {
    const std::string warnings = creator_argument_warnings(args);
    if (!warnings.empty()) env.console.write_error(warnings);
  }
  RunEnvironment run_env{report, env.today, env.clock, env.peak_memory};
  // A failure shows everything, whether or not -q held the report back.
  const auto failed = [&](const std::string& message, const std::string& errors) {
    if (quiet) quiet->release();
    report.write(message);
    env.console.write_error(errors + (keygen ? std::string() : creator_argument_hints(args)));
    report.flush();
  };
  try {
    if (keygen) {
      write_key_pair_files(args[1], report);
    } else {
      CreatorRun run;
      create(run, args, run_env);
    }
    report.flush();
    return 0;
  } catch (const RunFailure& failure) {
    failed(failure.message, reason_line(kProgram, failure.reason) + failure.note);
    return failure.exit_code;
  } catch (const std::bad_alloc&) {
    failed(kNoMemory, reason_line(kProgram, "not enough memory"));
    return 1;
  }
}

}  // namespace morvel_core::cli
