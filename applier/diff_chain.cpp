#include "applier/diff_chain.h"

#include <algorithm>
#include <utility>

#include "applier/apply_diff.h"
#include "applier/messages.h"
#include "format/diff_reader.h"
#include "platform/dir_search.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/name_pattern.h"

namespace mo {

namespace text = ostrid_text;
namespace code = ostrid_exit;

namespace {

// A candidate read without buffering: the probe needs at most 258 bytes.
class ProbeSource final : public ByteSource {
 public:
  explicit ProbeSource(File& file) : file_(file) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override { return file_.read(destination, n); }

 private:
  File& file_;
};

// Selection sort, as the chain has always been ordered: an equal day later on
// never displaces the first smallest, so equal days may change places.
void sort_by_day(std::vector<ChainEntry>& entries) {
  for (std::size_t j = 0; j < entries.size(); ++j) {
    std::size_t first_smallest = j;
    for (std::size_t k = j + 1; k < entries.size(); ++k) {
      if (entries[k].day < entries[first_smallest].day) first_smallest = k;
    }
    std::swap(entries[j], entries[first_smallest]);
  }
}

void fail_rename(const std::string& temp_name, const std::string& output_name) {
  fail(code::kUserError, format_text(text::kRenameFailed, temp_name.c_str(), output_name.c_str()));
}

// Replaces the step's old file by the verified result in the temporary file.
// The old file goes only once the result bears its name on disk, so a crash
// leaves one or both, never neither, and a failed rename leaves the old file
// as it was (and the result in the temporary file). An update in place swaps
// the two names in one step, the old file then going from the temporary name;
// whether it is one is asked of the file system, which knows "./data" and
// "data" for the same file.
void give_result_its_name(const std::string& old_name, const std::string& temp_name,
                          const std::string& output_name) {
  if (names_same_file(old_name, output_name)) {
    if (exchange_names(temp_name, output_name)) {
      sync_directory_of(output_name);
      remove_file(temp_name);
      // A second hard link of the old file is an old name of its own.
      if (!names_same_file(old_name, output_name)) remove_file(old_name);
      return;
    }
    // Where the file system cannot swap, the old name must go first, since
    // the rename never replaces a file; for that moment only the verified
    // temporary file holds the data.
    sync_directory_of(temp_name);
    remove_file(old_name);
    if (!rename_no_replace(temp_name, output_name)) fail_rename(temp_name, output_name);
    sync_directory_of(output_name);
    return;
  }
  if (!rename_no_replace(temp_name, output_name)) fail_rename(temp_name, output_name);
  sync_directory_of(output_name);
  remove_file(old_name);
}

}  // namespace

void check_name_length(const std::string& name) {
  if (name.size() > kMaxNameLength) fail(code::kUserError, format_text(text::kBadParameter, name.c_str()));
}

std::string resolve_old_name(const std::string& old_name) {
  const std::vector<std::string> matches = search_directory(old_name);
  if (matches.empty()) return old_name;
  std::string resolved = std::string(directory_prefix(old_name)) + matches.front();
  check_name_length(resolved);
  return resolved;
}

std::optional<std::uint16_t> probe_diff(const std::string& name) {
  File file = File::open_read(name);
  if (!file.is_open()) return std::nullopt;
  ProbeSource source(file);
  const std::optional<std::uint16_t> day = probe_diff_day(source);
  if (file.error()) return std::nullopt;
  return day.value_or(0);
}

std::vector<ChainEntry> collect_diffs(const std::string& diff_pattern) {
  const std::vector<std::string> matches = search_directory(diff_pattern);
  if (matches.empty()) fail(code::kUserError, format_text(text::kBadParameter, diff_pattern.c_str()));
  const std::string prefix(directory_prefix(diff_pattern));
  std::vector<ChainEntry> entries;
  std::string last_examined;
  for (const std::string& match : matches) {
    // Matches beyond the limit are neither examined nor touched.
    if (entries.size() == kMaxChainLength) break;
    last_examined = prefix + match;
    check_name_length(last_examined);
    if (const std::optional<std::uint16_t> day = probe_diff(last_examined)) {
      entries.push_back(ChainEntry{last_examined, *day});
    }
  }
  if (entries.empty()) fail(code::kUserError, format_text(text::kNoDiffFound, last_examined.c_str()));
  return entries;
}

std::uint16_t order_chain(std::vector<ChainEntry>& entries, const std::function<LocalDate()>& today) {
  sort_by_day(entries);
  const std::uint16_t today_number = today().day_of_year;
  // Days after today were made last year; a diff made today counts as this
  // year's. Both runs are sorted already, so moving last year's to the front
  // is one rotation.
  const auto last_year = std::find_if(entries.begin(), entries.end(),
                                      [today_number](const ChainEntry& e) { return e.day > today_number; });
  std::rotate(entries.begin(), last_year, entries.end());
  return today_number;
}

std::string build_output_name(const std::string& new_pattern, std::uint16_t day) {
  const std::size_t star = new_pattern.find('*');
  if (star == std::string::npos) return new_pattern;
  return new_pattern.substr(0, star) + format_text("%03u", unsigned{day}) + new_pattern.substr(star + 1);
}

std::string temp_name_for(const std::string& new_pattern) {
  return std::string(directory_prefix(new_pattern)) + kTempFileName;
}

void run_chain(DiffChain& chain, Console& console) {
  const std::string temp_name = temp_name_for(chain.new_pattern);
  for (const ChainEntry& entry : chain.entries) {
    AppliedDiff applied = apply_diff(chain.old_name, entry.name, temp_name, console);
    std::string output_name = build_output_name(chain.new_pattern, applied.day);
    check_name_length(output_name);
    give_result_its_name(chain.old_name, temp_name, output_name);
    applied.rebuilt.close();
    remove_file(entry.name);
    sync_directory_of(entry.name);
    chain.old_name = std::move(output_name);
  }
}

}  // namespace mo
