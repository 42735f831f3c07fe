// The programs killed at every point where they change the disk. The fault
// shim counts a program's creations, writes, syncs, truncations, renames and
// deletions, and kills it (SIGKILL) before the Nth of them; N goes over every
// one. For ostrid, a test for each step of the chain: after each kill the
// chain's data must all still be there, and a second run with the same
// arguments must finish the chain or stop with a message that names the
// problem, again losing nothing. For morvel: the diff's name holds the
// earlier diff or the complete new one, never a part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/console.h"
#include "applier_diffs.h"
#include "support/test_support.h"

namespace morvel::test {
namespace {

using Names = std::vector<std::string>;

constexpr int kSteps = 5;
constexpr char kToday[] = "2026-04-03";  // day 93; the diffs are of days 1 to 5
constexpr int kKilled = 128 + 9;
const std::string kBystander = "not part of the chain";

std::string diff_name(int step) { return "d." + std::to_string(step); }

struct Sweep {
  const char* what;
  std::string first_old;  // the chain's first old file
  Names args;
  // The name a result of version k bears, for k from 1.
  std::string (*result_name)(int k);
  // A file that the old-name pattern matches once no file of the chain does.
  std::string bystander;
};

// Where the runs' directories go: memory when there is a file system in it.
// A kill loses nothing that was written, synced or not, so syncing to a disk
// would only make the hundreds of runs slow.
std::filesystem::path scratch() {
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::string numbered(int k) { return format_text("data.%03d", k); }
std::string same_name(int) { return "file"; }

class KillSweep {
 public:
  explicit KillSweep(const Sweep& sweep) : sweep_(sweep) {
    for (int k = 0; k <= kSteps; ++k) versions_.push_back(random_bytes(200 + 37 * k, 100 + k));
    for (int k = 1; k <= kSteps; ++k) {
      diffs_.push_back(chain_diff(static_cast<std::uint16_t>(k), versions_[k - 1], versions_[k]));
    }
  }

  void lay_out(const TempDir& dir) const {
    write_file(dir / sweep_.first_old, versions_[0]);
    if (!sweep_.bystander.empty()) write_file(dir / sweep_.bystander, kBystander);
    for (int k = 1; k <= kSteps; ++k) write_file(dir / diff_name(k), diffs_[k - 1]);
  }

  ProgramResult ostrid(const TempDir& dir, const Names& environment) const {
    // A sanitized run spends most of its time in the leak check at its end;
    // hundreds of runs here would take minutes. The other tests of these
    // paths keep it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Names settings = {"LD_PRELOAD=" + fault_shim_path(),
                      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"};
    settings.insert(settings.end(), environment.begin(), environment.end());
    return run_program(ostrid_path(), sweep_.args, dir.path().string(), kToday, settings);
  }

  // Checks that every file in dir is what it claims to be and that the chain
  // can still be completed from what is there. Returns where the most
  // advanced complete copy lies, or nothing (after reporting a failure).
  std::optional<std::string> check_nothing_lost(const TempDir& dir) const {
    std::map<int, std::string> copies;  // version -> where a complete copy lies
    bool diff_there[kSteps + 2] = {};
    std::optional<Bytes> temp;
    for (const std::string& name : dir.entries()) {
      const Bytes bytes = read_file(dir / name);
      if (name == "_ostrid.tmp") {
        temp = bytes;
        continue;
      }
      if (name == sweep_.bystander) {
        EXPECT_EQ(bytes, bytes_of(kBystander)) << "the bystander was changed";
        continue;
      }
      bool known = false;
      for (int k = 1; k <= kSteps; ++k) {
        if (name == diff_name(k)) {
          EXPECT_EQ(bytes, diffs_[k - 1]) << name << " was changed";
          diff_there[k] = known = true;
        }
      }
      for (int k = 0; k <= kSteps && !known; ++k) {
        const std::string named = k == 0 ? sweep_.first_old : sweep_.result_name(k);
        if (name != named) continue;
        known = true;
        // A name of the chain holds a whole version, never a part of one.
        int version = -1;
        for (int v = 0; v <= kSteps; ++v) {
          if (bytes == versions_[v]) version = v;
        }
        EXPECT_NE(version, -1) << name << " holds no version of the chain";
        if (sweep_.result_name(1) != sweep_.result_name(2)) {
          EXPECT_EQ(version, k) << name;
        }
        if (version >= 0) copies[version] = version == 0 ? "old file" : version == kSteps ? "final result" : "intermediate result";
      }
      EXPECT_TRUE(known) << "unexpected file " << name;
    }
    int first_diff = kSteps + 1;
    for (int k = kSteps; k >= 1; --k) {
      if (diff_there[k]) first_diff = k;
    }
    if (temp) {
      // The step in progress is the one whose diff is the first still there.
      EXPECT_LE(first_diff, kSteps) << "a temporary file with no step in progress";
      if (first_diff <= kSteps) {
        const Bytes& due = versions_[first_diff];
        // An update in place swaps names: for a moment the temporary file
        // holds the old file set aside, the result already bearing its name.
        const bool set_aside = *temp == versions_[first_diff - 1] && copies.count(first_diff);
        EXPECT_TRUE(set_aside || (temp->size() <= due.size() && std::equal(temp->begin(), temp->end(), due.begin())))
            << "the temporary file is no start of the result of step " << first_diff;
        if (*temp == due && !copies.count(first_diff)) copies[first_diff] = "temporary file";
      }
    }
    // Some complete version, with every diff after it still there.
    const auto can_go_on = [&](int version) {
      for (int k = version + 1; k <= kSteps; ++k) {
        if (!diff_there[k]) return false;
      }
      return true;
    };
    std::optional<std::string> best, best_without_temp;
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
      if (!can_go_on(it->first)) continue;
      if (!best) best = it->second;
      if (!best_without_temp && it->second != "temporary file") best_without_temp = it->second;
    }
    if (!best) {
      ADD_FAILURE() << "data lost: no complete version with the diffs after it";
      return std::nullopt;
    }
    if (!best_without_temp) return "temporary file only";
    return *best == *best_without_temp ? *best : *best + " (and " + *best_without_temp + ")";
  }

  // What a rerun said, in a word, after checking it said something that
  // names its problem.
  static std::string rerun_verdict(const ProgramResult& rerun) {
    if (rerun.exit_code == 0) return "completed";
    const std::vector<std::pair<const char*, const char*>> known = {
        {"\n Konnte '_ostrid.tmp' nicht nach '", "refused: result name taken"},
        {"\n Die Datei '", "refused: wrong old file (size)"},
        {"\n Auf die Datei '", "refused: old file missing"},
        {"\n Falscher Parameter: d.*\n", "refused: no diff left"},
    };
    for (const auto& [message, verdict] : known) {
      if (rerun.output.find(message) != std::string::npos) return verdict;
    }
    if (rerun.output.find("BAD CRC!\n") != std::string::npos) return "refused: bad CRC";
    ADD_FAILURE() << "exit code " << rerun.exit_code << " without a known message:\n" << rerun.output;
    return "unexplained";
  }

  // Kills before every event of step `step` of the chain, one run each.
  void run(int step) const {
    // A run without a kill, to count the points where one can land. Each
    // step begins by creating the temporary file.
    TempDir counting(scratch());
    lay_out(counting);
    const std::string log = counting / "events.log";
    const ProgramResult clean = ostrid(counting, {"FAULT_EVENT_LOG=" + log});
    ASSERT_EQ(clean.exit_code, 0) << clean.output;
    std::vector<std::string> events;
    std::vector<std::size_t> step_starts;  // event numbers, from 1
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      events.push_back(line);
      if (line.find(" create _ostrid.tmp") != std::string::npos) step_starts.push_back(events.size());
    }
    ASSERT_EQ(step_starts.size(), static_cast<std::size_t>(kSteps));
    ASSERT_EQ(step_starts.front(), 1u) << events.front();
    step_starts.push_back(events.size() + 1);
    const std::size_t first = step_starts[step - 1], end = step_starts[step];
    // Create, empty, write, sync; rename, sync; delete old file, delete diff, sync.
    ASSERT_GE(end - first, 9u);

    std::map<std::string, int> kept, verdicts;
    for (std::size_t n = first; n < end; ++n) {
      SCOPED_TRACE("killed before event " + events[n - 1]);
      TempDir dir(scratch());
      lay_out(dir);
      const ProgramResult killed = ostrid(dir, {"FAULT_EVENT_AT=" + std::to_string(n)});
      ASSERT_EQ(killed.exit_code, kKilled) << killed.output;
      const std::optional<std::string> after_kill = check_nothing_lost(dir);
      if (!after_kill) continue;
      ++kept[*after_kill];
      // The temporary file never holds the only copy, in place or not.
      EXPECT_NE(*after_kill, "temporary file only");

      const ProgramResult rerun = ostrid(dir, {});
      const std::string verdict = rerun_verdict(rerun);
      ++verdicts[verdict];
      if (rerun.exit_code == 0) {
        Names left = {sweep_.result_name(kSteps)};
        if (!sweep_.bystander.empty()) left.push_back(sweep_.bystander);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(dir.entries(), left);
        EXPECT_EQ(read_file(dir / sweep_.result_name(kSteps)), versions_[kSteps]);
      } else {
        check_nothing_lost(dir);
      }
    }
    std::ostringstream summary;
    summary << sweep_.what << ", step " << step << ": " << end - first << " kill points; most advanced copy:";
    for (const auto& [where, count] : kept) summary << " " << where << " " << count << ",";
    summary << " rerun:";
    for (const auto& [verdict, count] : verdicts) summary << " " << verdict << " " << count << ",";
    std::cout << summary.str() << "\n";
  }

 private:
  const Sweep& sweep_;
  std::vector<Bytes> versions_;
  std::vector<Bytes> diffs_;
};

const Sweep kSweeps[] = {
    {"own names", "data.000", {"data.*", "data.*", "d.*"}, numbered, "data.bak"},
    {"in place", "file", {"file", "file", "d.*"}, same_name, ""},
};

class OstridKilled : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(OstridKilled, AtEveryPointOfTheStepNothingIsLost) {
  const auto [sweep, step] = GetParam();
  KillSweep(kSweeps[sweep]).run(step);
}

INSTANTIATE_TEST_SUITE_P(Chains, OstridKilled, ::testing::Combine(::testing::Values(0, 1), ::testing::Range(1, kSteps + 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(std::get<0>(info.param) == 0 ? "OwnNames" : "InPlace") + "Step" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(MorvelKilled, AtEveryPointTheDiffNameHoldsTheEarlierDiffOrTheCompleteNewOne) {
  const Bytes old_file = random_bytes(300'000, 7);
  const Bytes new_file = concat(slice(old_file, 0, 100'000), random_bytes(120'000, 8));
  const Bytes earlier_diff = bytes_of("an earlier diff of the name");
  const auto lay_out = [&](const TempDir& dir) {
    write_file(dir / "old", old_file);
    write_file(dir / "new", new_file);
    write_file(dir / "x.dif", earlier_diff);
  };
  const auto morvel = [](const TempDir& dir, const Names& environment) {
    // The leak check at the end of a sanitized run would only slow the runs.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Names settings = {"LD_PRELOAD=" + fault_shim_path(),
                      "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"};
    settings.insert(settings.end(), environment.begin(), environment.end());
    return run_program(morvel_path(), {"old", "new", "x.dif"}, dir.path().string(), kToday, settings);
  };

  // A run without a kill, to count the points where one can land.
  TempDir counting(scratch());
  lay_out(counting);
  const std::string log = counting.path().parent_path() / (counting.path().filename().string() + ".log");
  const ProgramResult clean = morvel(counting, {"FAULT_EVENT_LOG=" + log});
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  const Bytes new_diff = read_file(counting / "x.dif");
  std::vector<std::string> events;
  std::size_t created = 0, renamed = 0;  // event numbers, from 1
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    events.push_back(line);
    if (line.find(" create .morvel-") != std::string::npos) created = events.size();
    if (line.find(" rename ") != std::string::npos) renamed = events.size();
  }
  std::filesystem::remove(log);
  ASSERT_EQ(created, 1u) << events.front();
  ASSERT_GT(renamed, created + 3) << "the diff should take several writes";

  for (std::size_t n = 1; n <= events.size(); ++n) {
    SCOPED_TRACE("killed before event " + events[n - 1]);
    TempDir dir(scratch());
    lay_out(dir);
    const ProgramResult killed = morvel(dir, {"FAULT_EVENT_AT=" + std::to_string(n)});
    ASSERT_EQ(killed.exit_code, kKilled) << killed.output;

    Names left = dir.entries();
    // What a kill may leave besides: the temporary file, hidden, with a name
    // no diff pattern of the user's matches.
    const auto temp = std::find_if(left.begin(), left.end(), [](const std::string& name) {
      return name.rfind(".morvel-", 0) == 0 && name.size() > 12 && name.substr(name.size() - 4) == ".tmp";
    });
    const bool temp_left = temp != left.end();
    if (temp_left) left.erase(temp);
    EXPECT_EQ(left, (Names{"new", "old", "x.dif"}));
    EXPECT_EQ(temp_left, n > created && n <= renamed);
    EXPECT_EQ(read_file(dir / "x.dif"), n <= renamed ? earlier_diff : new_diff);
    EXPECT_EQ(read_file(dir / "old"), old_file);
    EXPECT_EQ(read_file(dir / "new"), new_file);
  }
}

}  // namespace
}  // namespace morvel::test
