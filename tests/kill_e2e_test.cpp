// ostrid killed at every point of a chain where it changes the disk. The fault
// shim counts the program's creations, writes, syncs, truncations, renames and
// deletions, and kills it (SIGKILL) before the Nth of them; N goes over every
// one. After each kill the chain's data must all still be there, and a second
// run with the same arguments must finish the chain or stop with a message
// that names the problem, again losing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/applier_diffs.h"
#include "tests/support/test_support.h"

namespace mo::test {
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
    Names settings = {"LD_PRELOAD=" + fault_shim_path()};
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
        EXPECT_TRUE(temp->size() <= due.size() && std::equal(temp->begin(), temp->end(), due.begin()))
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

  void run() const {
    // A run without a kill, to count the points where one can land.
    TempDir counting;
    lay_out(counting);
    const std::string log = counting / "events.log";
    const ProgramResult clean = ostrid(counting, {"FAULT_EVENT_LOG=" + log});
    ASSERT_EQ(clean.exit_code, 0) << clean.output;
    std::vector<std::string> events;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) events.push_back(line);
    ASSERT_GT(events.size(), static_cast<std::size_t>(5 * kSteps));

    std::map<std::string, int> kept, verdicts;
    for (std::size_t n = 1; n <= events.size(); ++n) {
      SCOPED_TRACE("killed before event " + events[n - 1]);
      TempDir dir;
      lay_out(dir);
      const ProgramResult killed = ostrid(dir, {"FAULT_EVENT_AT=" + std::to_string(n)});
      ASSERT_EQ(killed.exit_code, kKilled) << killed.output;
      const std::optional<std::string> after_kill = check_nothing_lost(dir);
      if (!after_kill) continue;
      ++kept[*after_kill];

      // Results of names of their own never leave the temporary file holding
      // the only copy; an update in place must, for a moment.
      if (sweep_.result_name(1) != sweep_.result_name(2)) {
        EXPECT_NE(*after_kill, "temporary file only");
      }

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
    summary << sweep_.what << ": " << events.size() << " kill points; after the kill the most advanced copy was";
    for (const auto& [where, count] : kept) summary << " " << where << " " << count << ",";
    summary << " rerun";
    for (const auto& [verdict, count] : verdicts) summary << " " << verdict << " " << count << ",";
    std::cout << summary.str() << "\n";
    ::testing::Test::RecordProperty(sweep_.what, summary.str());
  }

 private:
  const Sweep& sweep_;
  std::vector<Bytes> versions_;
  std::vector<Bytes> diffs_;
};

TEST(OstridKilled, AtEveryPointOfAChainOfResultsWithNamesOfTheirOwn) {
  const Sweep sweep{"own names", "data.000", {"data.*", "data.*", "d.*"}, numbered, "data.bak"};
  KillSweep(sweep).run();
}

TEST(OstridKilled, AtEveryPointOfAChainUpdatingOneFileInPlace) {
  const Sweep sweep{"in place", "file", {"file", "file", "d.*"}, same_name, ""};
  KillSweep(sweep).run();
}

}  // namespace
}  // namespace mo::test
