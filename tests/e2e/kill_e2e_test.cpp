// The programs killed at every point where they change the disk. The fault
// shim counts a program's creations, writes, syncs, truncations, renames and
// deletions, and kills it (SIGKILL) before the Nth of them; N goes over every
// one. For ostrid, a test for each step of the chain: after each kill the
// chain's data must all still be there, and the same command again must
// finish the chain: exit code 0, the final result, nothing else left, and the
// output of one run. So must it after the rerun itself is killed, in the same
// step or the next. For morvel: the diff's name holds the earlier diff or the
// complete new one, never a part.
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

#include "support/applier_diffs.h"
#include "cli/console.h"
#include "morvel_core/check.h"
#include "morvel_core/create.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr int kSteps = 5;
constexpr char kToday[] = "2026-04-03";  // day 93; the diffs are of days 1 to 5
constexpr int kKilled = 128 + 9;
const std::string kBystander = "not part of the chain";

std::string diff_name(int step) { return "d." + std::to_string(step); }

// The check text morvel would write into the diff from old_file to new_file.
std::string check_text_of(const Bytes& old_file, const Bytes& new_file) {
  MemorySource old_source(old_file), new_source(new_file);
  return compose_check_text(CheckText{hash_of(old_source), hash_of(new_source), new_file.size()});
}

// What the chain's diffs are: plain, plain with a check text, or of the
// second form (which always carries it).
enum class Diffs { plain, check_text, second_form };

// The second-form diff of day `day` from old_file to new_file.
Bytes second_form_diff(std::uint16_t day, const Bytes& old_file, const Bytes& new_file) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink diff;
  CreateOptions options;
  options.form = DiffForm::second;
  options.day = day;
  create_diff(old_source, new_source, diff, options);
  return diff.bytes();
}

struct Sweep {
  const char* what;
  std::string first_old;  // the chain's first old file
  Names args;
  // The name a result of version k bears, for k from 1.
  std::string (*result_name)(int k);
  // A file that the old-name pattern matches once no file of the chain does.
  std::string bystander;
  Diffs diffs;
};

// Where the runs' directories go: memory when there is a file system in it.
// A kill loses nothing that was written, synced or not, so syncing to a disk
// would only make the hundreds of runs slow.
std::filesystem::path scratch() {
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

std::string numbered(int k) { return cli::format_text("data.%03d", k); }
std::string same_name(int) { return "file"; }

class KillSweep {
 public:
  explicit KillSweep(const Sweep& sweep) : sweep_(sweep) {
    for (int k = 0; k <= kSteps; ++k) versions_.push_back(random_bytes(200 + 37 * k, 100 + k));
    for (int k = 1; k <= kSteps; ++k) {
      const auto day = static_cast<std::uint16_t>(k);
      if (sweep.diffs == Diffs::second_form) {
        diffs_.push_back(second_form_diff(day, versions_[k - 1], versions_[k]));
        continue;
      }
      const std::string text = sweep.diffs == Diffs::check_text ? check_text_of(versions_[k - 1], versions_[k]) : "";
      diffs_.push_back(chain_diff(day, versions_[k - 1], versions_[k], text));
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
        if (version >= 0)
          copies[version] = version == 0 ? "old file" : version == kSteps ? "final result" : "intermediate result";
      }
      EXPECT_TRUE(known) << "unexpected file " << name;
    }
    int first_diff = kSteps + 1;
    for (int k = kSteps; k >= 1; --k) {
      if (diff_there[k]) first_diff = k;
    }
    if (temp) {
      // The temporary file holds the start of the result of the step in
      // progress, or an old file set aside, a later version already bearing
      // its name.
      int whole = -1;
      for (int v = 0; v <= kSteps; ++v) {
        if (*temp == versions_[v]) whole = v;
      }
      const bool set_aside = whole >= 0 && !copies.empty() && copies.rbegin()->first > whole;
      const bool in_progress = first_diff <= kSteps && temp->size() <= versions_[first_diff].size() &&
                               std::equal(temp->begin(), temp->end(), versions_[first_diff].begin());
      EXPECT_TRUE(set_aside || in_progress) << "the temporary file is neither a set-aside old file nor the start of "
                                               "the result of step "
                                            << first_diff;
      if (first_diff <= kSteps && *temp == versions_[first_diff] && !copies.count(first_diff)) {
        copies[first_diff] = "temporary file";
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

  // Runs the same command again and checks that it finished the chain as
  // one run would have: a line for each diff that was still there, the final
  // result and nothing else.
  // Returns whether the rerun ended by itself, and was not killed as the
  // environment asked.
  bool expect_finished(const TempDir& dir, const Names& environment, const std::string& what) const {
    std::string lines;
    for (int k = 1; k <= kSteps; ++k) {
      if (file_exists(dir / diff_name(k))) lines += " D." + std::to_string(k) + " - OK\n";
    }
    const ProgramResult rerun = ostrid(dir, environment);
    if (rerun.exit_code == kKilled && !environment.empty()) return false;
    EXPECT_EQ(rerun.exit_code, 0) << what << ":\n" << rerun.output;
    EXPECT_EQ(rerun.output, kOstridBanner + lines) << what;
    Names left = {sweep_.result_name(kSteps)};
    if (!sweep_.bystander.empty()) left.push_back(sweep_.bystander);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.entries(), left) << what;
    EXPECT_EQ(read_file(dir / sweep_.result_name(kSteps)), versions_[kSteps]) << what;
    return true;
  }

  // Kills before every event of step `step` of the chain, one run each, and
  // runs the same command again; once more after killing that rerun too.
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
    // Create, write, sync; rename, sync; delete diff, sync, delete old file.
    ASSERT_GE(end - first, 8u);

    std::map<std::string, int> kept;
    int rerun_killed = 0;
    for (std::size_t n = first; n < end; ++n) {
      SCOPED_TRACE("killed before event " + events[n - 1]);
      for (const bool kill_the_rerun : {false, true}) {
        TempDir dir(scratch());
        lay_out(dir);
        const ProgramResult killed = ostrid(dir, {"FAULT_EVENT_AT=" + std::to_string(n)});
        ASSERT_EQ(killed.exit_code, kKilled) << killed.output;
        const std::optional<std::string> after_kill = check_nothing_lost(dir);
        if (!after_kill) continue;
        // The temporary file never holds the only copy, in place or not.
        EXPECT_NE(*after_kill, "temporary file only");
        if (!kill_the_rerun) {
          ++kept[*after_kill];
          expect_finished(dir, {}, "rerun");
          continue;
        }
        // The rerun killed at one of its first events: in the step it
        // finishes, or in the next.
        const std::size_t m = 1 + n % 6;
        if (expect_finished(dir, {"FAULT_EVENT_AT=" + std::to_string(m)}, "rerun with fewer events")) continue;
        ++rerun_killed;
        check_nothing_lost(dir);
        expect_finished(dir, {}, "rerun after a killed rerun");
      }
    }
    std::ostringstream summary;
    summary << sweep_.what << ", step " << step << ": " << end - first << " kill points; most advanced copy:";
    for (const auto& [where, count] : kept) summary << " " << where << " " << count << ",";
    summary << " reruns killed again: " << rerun_killed;
    std::cout << summary.str() << "\n";
  }

 private:
  const Sweep& sweep_;
  std::vector<Bytes> versions_;
  std::vector<Bytes> diffs_;
};

const Sweep kSweeps[] = {
    {"own names", "data.000", {"data.*", "data.*", "d.*"}, numbered, "data.bak", Diffs::plain},
    {"in place", "file", {"file", "file", "d.*"}, same_name, "", Diffs::plain},
    {"own names, check text", "data.000", {"data.*", "data.*", "d.*"}, numbered, "data.bak", Diffs::check_text},
    {"in place, check text", "file", {"file", "file", "d.*"}, same_name, "", Diffs::check_text},
    {"own names, second form", "data.000", {"data.*", "data.*", "d.*"}, numbered, "data.bak", Diffs::second_form},
    {"in place, second form", "file", {"file", "file", "d.*"}, same_name, "", Diffs::second_form},
};

class OstridKilled : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(OstridKilled, AtEveryPointOfTheStepNothingIsLost) {
  const auto [sweep, step] = GetParam();
  KillSweep(kSweeps[sweep]).run(step);
}

std::string sweep_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const int sweep = std::get<0>(info.param);
  const char* const kinds[] = {"", "CheckText", "SecondForm"};
  return std::string(sweep % 2 == 0 ? "OwnNames" : "InPlace") + kinds[sweep / 2] + "Step" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Chains, OstridKilled,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(1, kSteps + 1)), sweep_name);

// What a stopped run leaves looks like a step that was done, but the file
// under the result name is not the step's result: same size, other content.
// The rerun refuses as it would have before, and deletes nothing.
TEST(OstridRerun, ResultNameHoldingAnotherFileIsRefusedAndNothingDeleted) {
  const Bytes v0 = random_bytes(3000, 1), v1 = random_bytes(3100, 2), v2 = random_bytes(3200, 3);
  const Bytes other = random_bytes(v1.size(), 4);
  const std::string text1 = check_text_of(v0, v1), text2 = check_text_of(v1, v2);
  struct Case {
    const char* what;
    bool check_text;
    bool in_place;
  };
  const Case cases[] = {
      {"own names, check text", true, false},
      {"own names, no check text", false, false},
      {"in place, check text", true, true},
      {"in place, no check text", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "d.1", chain_diff(1, v0, v1, c.check_text ? text1 : ""));
    write_file(dir / "d.2", chain_diff(2, v1, v2, c.check_text ? text2 : ""));
    Names args;
    if (c.in_place) {
      // As after the swap, but the file is not the result.
      write_file(dir / "file", other);
      write_file(dir / "_ostrid.tmp", v0);
      args = {"file", "file", "d.*"};
    } else {
      // As after the rename, but the file is not the result.
      write_file(dir / "data.000", v0);
      write_file(dir / "data.001", other);
      args = {"data.*", "data.*", "d.*"};
    }
    std::map<std::string, Bytes> before;
    for (const std::string& name : dir.entries()) before[name] = read_file(dir / name);

    const ProgramResult rerun = run_program(ostrid_path(), args, dir.path().string(), kToday);

    if (c.in_place) {
      EXPECT_EQ(rerun.output, kOstridBanner + " D.1 - \n Die Datei 'file' hat eine falsche Groesse!\n");
      EXPECT_EQ(rerun.exit_code, 2);
      EXPECT_EQ(dir.entries(), (Names{"_ostrid.tmp", "d.1", "d.2", "file"}));
    } else {
      EXPECT_EQ(rerun.output, kOstridBanner + " D.1 - OK\n\n Konnte '_ostrid.tmp' nicht nach 'data.001' umbenennen.");
      EXPECT_EQ(rerun.exit_code, 1);
      // The step's result stays in the temporary file, as after any failed rename.
      EXPECT_EQ(read_file(dir / "_ostrid.tmp"), v1);
      before.erase("_ostrid.tmp");
    }
    for (const auto& [name, bytes] : before) EXPECT_EQ(read_file(dir / name), bytes) << name;
  }
}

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
}  // namespace morvel_core::test
