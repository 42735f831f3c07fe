// A chain checked without applying it: every step walked as the
// application walks it, each result rebuilt and checked, nothing on disk
// changed under any name.
#include "morvel_core/chain_check.h"

#include <optional>

#include "common/guarded.h"
#include "files/chain_step.h"
#include "files/chain_walk.h"
#include "files/held_diff.h"
#include "files/step_recovery.h"
#include "io/file_impl.h"
#include "io/room_gauge.h"
#include "io/spool_file.h"
#include "platform/file.h"

namespace morvel_core {

namespace {

// Where a checked step's result goes: into `sink`, never to the temporary
// name, and whatever a stopped run left there stays.
class CheckOutput final : public detail::StepOutput {
 public:
  explicit CheckOutput(ByteSink& sink) : sink_(sink) {}
  ByteSink& open(platform::File&) override { return sink_; }
  void passed(FileSource&) override { sink_.flush(); }
  void failed() override {}

 private:
  ByteSink& sink_;
};

// What a checked step leaves for the next: its result, which the next step
// copies from.
struct CheckedStep {
  ApplyResult result;
  std::optional<FileSource> next_old_file;
};

ApplyResult check_held(const std::string& old_name, std::vector<std::unique_ptr<ChainDiff::Impl>>& steps,
                       const std::string& new_pattern, ChainObserver* observer, const ApplyOptions& options) {
  const std::string temp_name = temp_name_for(new_pattern);
  ApplyResult last;
  detail::walk_chain(
      old_name, steps, new_pattern, options,
      [&](std::size_t i, FileSource& current, const std::string& current_name) {
        ChainDiff::Impl& diff = *steps[i];
        // The name the application would give this step's result; only a
        // step done before, errors and the next step's messages use it.
        const std::string result_name = output_name(new_pattern, diff.header.header.day);
        const bool is_last = i + 1 == steps.size();
        std::optional<FileSink> kept;
        std::optional<detail::RoomGauge> gauge;
        if (is_last) {
          gauge.emplace(detail::unnamed_file_beside(new_pattern, temp_name), temp_name);
        } else {
          kept.emplace(
              FileSink::adopt(result_name, FileRole::result, detail::unnamed_file_beside(new_pattern, temp_name)));
          // As the step's temporary file: a disk image that is mostly holes stays so.
          kept->leave_holes();
        }
        CheckOutput output(kept ? static_cast<ByteSink&>(*kept) : *gauge);
        const std::string diff_name = diff.name;
        detail::StepOutcome outcome =
            detail::run_step(current, current_name, diff_name, detail::StepDiff{&steps[i], nullptr}, temp_name,
                             &result_name, output, observer, options);
        CheckedStep checked{outcome.result, std::move(outcome.done_result)};
        if (!checked.next_old_file && kept) {
          checked.next_old_file.emplace(FileSource::adopt(result_name, FileRole::old_file, std::move(kept->file())));
        }
        return checked;
      },
      [&](CheckedStep&& checked, FileSource& current, std::string& current_name) {
        last = checked.result;
        if (!checked.next_old_file) return;
        current = std::move(*checked.next_old_file);
        current_name = output_name(new_pattern, last.day);
      },
      [&](std::size_t spent, FileSource& current, const std::string& current_name) {
        last = detail::settle_spent_diffs(current, current_name, steps, spent, observer, false);
      });
  return last;
}

}  // namespace

ApplyResult check_chain(const std::string& old_name, std::vector<ChainDiff> steps, const std::string& new_pattern,
                        ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    std::vector<std::unique_ptr<ChainDiff::Impl>> held = detail::release_all(std::move(steps));
    return check_held(old_name, held, new_pattern, observer, options);
  });
}

ApplyResult check_from_stream(const std::string& old_name, ByteSource& diff, const std::string& diff_name,
                              ChainObserver* observer, const ApplyOptions& options) {
  return detail::guarded([&] {
    // As ostrid OLD OLD - would apply it: in the old file's directory.
    const std::string temp_name = temp_name_for(old_name);
    try {
      FileSource old_file(old_name, FileRole::old_file);
      detail::RoomGauge gauge(detail::unnamed_file_beside(old_name, temp_name), temp_name);
      CheckOutput output(gauge);
      return detail::run_step(old_file, old_name, diff_name, detail::StepDiff{nullptr, &diff}, temp_name, nullptr,
                              output, observer, options)
          .result;
    } catch (Error& error) {
      if (error.role() == FileRole::old_file) error.with_file(old_name);
      throw;
    }
  });
}

}  // namespace morvel_core
