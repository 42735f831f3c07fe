// Two ostrid runs in one directory. The first is stopped by the fault shim
// (SIGSTOP) inside one of its steps, holding the temporary file; a second run
// with the same arguments must then stop at once with the access message and
// exit code 1, changing nothing, and the first, continued, finishes its chain.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "applier_diffs.h"
#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel::test {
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
      {"before its first write in step 1", {"FAULT_EVENT_CALLS=write", "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=1"}, 1},
      {"before syncing the result of step 2", {"FAULT_EVENT_CALLS=fsync", "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=2"}, 2},
      {"before renaming the result of step 3", {"FAULT_EVENT_CALLS=rename", "FAULT_EVENT_AT=3"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where_the_first_waits);
    TempDir dir;
    write_file(dir / "data.000", versions[0]);
    for (int k = 1; k <= 3; ++k) {
      write_file(dir / ("d." + std::to_string(k)), chain_diff(static_cast<std::uint16_t>(k), versions[k - 1], versions[k]));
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

}  // namespace
}  // namespace morvel::test
