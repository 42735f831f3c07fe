#pragma once
// A chain of diffs: found by a name pattern, ordered by the day numbers they
// were made on across the turn of the year, and applied one after another,
// each result replacing its old file and taking its diff's day in its name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/local_date.h"

namespace mo {

inline constexpr std::size_t kMaxChainLength = 52;
inline constexpr char kTempFileName[] = "_ostrid.tmp";

struct ChainEntry {
  std::string name;       // as found: the pattern's directory, then the entry
  std::uint16_t day = 0;  // from its header
};

struct DiffChain {
  std::vector<ChainEntry> entries;  // in application order once ordered
  std::string new_pattern;          // the new name as given, "*" for the day
  std::string old_name;             // the current step's old file
  std::uint16_t today = 0;
};

// Ends the run when name is longer than the programs take: a cut name would
// name another file.
void check_name_length(const std::string& name);

// The first entry that matches old_name, with old_name's directory in front;
// old_name itself when nothing matches.
std::string resolve_old_name(const std::string& old_name);

// The day a candidate was made on, or nothing when it cannot be opened or
// read. A candidate too short to hold its day counts as made on day 0.
std::optional<std::uint16_t> probe_diff(const std::string& name);

// The first kMaxChainLength usable matches of diff_pattern, in the order of
// the directory search; ends the run when there is none.
std::vector<ChainEntry> collect_diffs(const std::string& diff_pattern);

// Puts the entries into application order: ascending day, but the days after
// today (made last year) first. Today's day number is taken once, after the
// sort, and returned.
std::uint16_t order_chain(std::vector<ChainEntry>& entries, const std::function<LocalDate()>& today);

// The result's name: the first "*" of the pattern becomes the day in three
// digits (more only for days from 1000 on).
std::string build_output_name(const std::string& new_pattern, std::uint16_t day);

// The temporary file every step rebuilds into: in the new name's directory.
std::string temp_name_for(const std::string& new_pattern);

// Applies every entry in order; the last result is all that remains.
void run_chain(DiffChain& chain, Console& console);

}  // namespace mo
