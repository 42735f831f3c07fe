// Two ostrid runs in one directory. The first is stopped by the fault shim
// (SIGSTOP) inside one of its steps, holding the temporary file; a second run
// with the same arguments must then stop at once with the access message and
// exit code 1, changing nothing, and the first, continued, finishes its chain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;
using Snapshot = std::map<std::string, Bytes>;

constexpr char kToday[] = "2026-04-03";  // day 93; the diffs are of days 1 to 3
const Names kArgs = {"data.*", "data.*", "d.*"};

Snapshot snapshot(const TempDir& dir) {
  Snapshot files;
  for (const std::string& name : dir.entries()) files[name] = read_file(dir / name);
  return files;
}

TEST(ConcurrentRuns, SecondRunStopsWhileTheFirstHoldsTheTemporaryFile) {
  std::vector<Bytes> versions;
  for (int k = 0; k <= 3; ++k) versions.push_back(random_bytes(100'000 + 1000 * k, 50 + k));
  struct Case {
    const char* where_the_first_waits;
    Names pause;  // the shim's settings that stop it there
    int step;     // the first run's step at that moment
  };
  const Case cases[] = {
      {"before its first write in step 1",
       {"FAULT_EVENT_CALLS=write", "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=1"},
       1},
      {"before syncing the result of step 2",
       {"FAULT_EVENT_CALLS=fsync", "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=2"},
       2},
      {"before renaming the result of step 3",
       {"FAULT_EVENT_CALLS=rename", "FAULT_EVENT_AT=5"},
       3},  // each step renames twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where_the_first_waits);
    TempDir dir;
    write_file(dir / "data.000", versions[0]);
    for (int k = 1; k <= 3; ++k) {
      write_file(dir / ("d." + std::to_string(k)),
                 chain_diff(static_cast<std::uint16_t>(k), versions[k - 1], versions[k]));
    }
    Names pause = {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_ACTION=stop"};
    pause.insert(pause.end(), c.pause.begin(), c.pause.end());

    const StartedProgram first = start_program(ostrid_path(), kArgs, dir.path().string(), kToday, pause);
    // No assertion may leave the first run stopped for good.
    if (!wait_until_stopped(first)) {
      ADD_FAILURE() << "the first run did not stop:\n" << finish_program(first).output;
      continue;
    }
    const Snapshot before = snapshot(dir);
    EXPECT_TRUE(before.count("_ostrid.tmp"));

    const ProgramResult second = run_program(ostrid_path(), kArgs, dir.path().string(), kToday);

    EXPECT_EQ(second.output, kOstridBanner + " D." + std::to_string(c.step) +
                                 " - \n Kann nicht auf die Datei '_ostrid.tmp' zugreifen!\n"
                                 " Programm mit ERRORLEVEL 1 beendet.\n");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(snapshot(dir), before);

    continue_program(first);
    const ProgramResult finished = finish_program(first);
    EXPECT_EQ(finished.output, kOstridBanner + " D.1 - OK\n D.2 - OK\n D.3 - OK\n");
    EXPECT_EQ(finished.exit_code, 0);
    EXPECT_EQ(dir.entries(), Names{"data.003"});
    EXPECT_EQ(read_file(dir / "data.003"), versions[3]);
  }
}

// Runs started together in one directory, on different files and on the same
// one, with renames and deletions slowed down so that each run's steps fall
// between another's. Whatever the timing, no run may end with a file of
// another's, a lost version or diffs that no longer fit their file: each
// file holds version k of its own chain, the diffs k+1 to the last are still
// there, and nothing else is.
TEST(ConcurrentRuns, TrialsInOneDirectoryLeaveEveryFileConsistentWithItsDiffs) {
  constexpr int kSteps = 3;
  const char* families[] = {"a", "b", "c"};
  std::map<std::string, std::vector<Bytes>> versions;
  std::map<std::string, std::vector<Bytes>> diffs;
  for (int f = 0; f < 3; ++f) {
    auto& v = versions[families[f]];
    // Sizes differ from version to version and from file to file, so that a
    // wrong old file is found at once.
    for (int k = 0; k <= kSteps; ++k) v.push_back(random_bytes(300'000 + 1000 * k + 100 * f, 70 + 10 * f + k));
    for (int k = 1; k <= kSteps; ++k) {
      diffs[families[f]].push_back(chain_diff(static_cast<std::uint16_t>(k), v[k - 1], v[k]));
    }
  }
  struct Trial {
    const char* what;
    Names runs;  // the file each run updates in place
  };
  const Trial trials[] = {
      {"two runs, two files", {"a", "b"}},
      {"three runs, three files", {"a", "b", "c"}},
      {"two runs, one file", {"a", "a"}},
      {"three runs, one file", {"a", "a", "a"}},
  };
  struct Slowdown {
    const char* what;
    Names environment;
  };
  const Slowdown slowdowns[] = {
      {"none", {}},
      {"renames and deletions 20 ms late",
       {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_CALLS=rename,unlink", "FAULT_EVENT_DELAY_US=20000"}},
      {"creations, renames and deletions 5 ms late",
       {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_CALLS=create,rename,unlink", "FAULT_EVENT_DELAY_US=5000"}},
  };
  const char* count = std::getenv("MO_TRIALS");
  const int repeats = count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 10;
  std::mt19937 random(2026);
  for (const Slowdown& slowdown : slowdowns) {
    for (const Trial& trial : trials) {
      std::map<int, int> exit_codes;
      for (int repeat = 0; repeat < repeats; ++repeat) {
        SCOPED_TRACE(std::string(trial.what) + ", slowed down: " + slowdown.what + ", trial " + std::to_string(repeat));
        TempDir dir;
        const std::set<std::string> used(trial.runs.begin(), trial.runs.end());
        for (const std::string& f : used) {
          write_file(dir / ("db" + f), versions[f][0]);
          for (int k = 1; k <= kSteps; ++k) write_file(dir / (f + "." + std::to_string(k)), diffs[f][k - 1]);
        }
        std::vector<StartedProgram> started;
        for (const std::string& f : trial.runs) {
          started.push_back(start_program(ostrid_path(), {"db" + f, "db" + f, f + ".*"}, dir.path().string(), kToday,
                                          slowdown.environment));
          ::usleep(std::uniform_int_distribution<unsigned>(0, 60'000)(random));
        }
        for (const StartedProgram& run : started) {
          const ProgramResult result = finish_program(run);
          ++exit_codes[result.exit_code];
          // Runs on one file may find a step's inputs taken by another run;
          // nothing else may end them.
          if (used.size() == trial.runs.size()) {
            EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.output;
          } else {
            EXPECT_TRUE(result.exit_code >= 0 && result.exit_code <= 2) << result.output;
          }
        }
        Names expected;
        for (const std::string& f : used) {
          int applied = 0;
          while (applied < kSteps && !file_exists(dir / (f + "." + std::to_string(applied + 1)))) ++applied;
          for (int k = applied + 1; k <= kSteps; ++k) expected.push_back(f + "." + std::to_string(k));
          expected.push_back("db" + f);
          if (!file_exists(dir / ("db" + f))) {
            ADD_FAILURE() << "db" << f << " lost";
            continue;
          }
          EXPECT_EQ(read_file(dir / ("db" + f)), versions[f][applied]) << "db" << f << " is not version " << applied;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
      }
      std::string tally;
      for (const auto& [code, n] : exit_codes) tally += " exit " + std::to_string(code) + ": " + std::to_string(n);
      std::printf("%s, slowed down: %s;%s\n", trial.what, slowdown.what, tally.c_str());
    }
  }
}

}  // namespace
}  // namespace morvel_core::test
