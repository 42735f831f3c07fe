// The built programs when the disk fails them: a full disk while they write,
// read errors while they read. Faults come from the preloaded fault shim. A
// failure must end the run with its message and exit code and leave every
// input, and every result made before it, as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "cli/console.h"
#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-04-03";  // day 93

std::string cannot_access(const std::string& name) {
  return "\n Kann nicht auf die Datei '" + name + "' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
}

// The shim's settings for one fault on the file whose name ends in target.
Names fault(const std::string& target, const std::string& kind, std::size_t after_bytes) {
  return {"LD_PRELOAD=" + fault_shim_path(), "FAULT_FILE=" + target, kind + "=" + std::to_string(after_bytes)};
}
constexpr char kDiskFull[] = "FAULT_WRITE_ENOSPC_AFTER";
constexpr char kReadError[] = "FAULT_READ_EIO_AFTER";

// A chain of three steps: data.000 -> data.001 -> data.002 -> data.003, by
// d.1, d.2 and d.3 (days 1 to 3). The second step's result is large enough
// to take several writes, and shares its start with the first's so that
// its diff copies much of its old file.
struct Chain {
  Chain() {
    versions.push_back(random_bytes(1000, 1));
    versions.push_back(concat(versions[0], random_bytes(200'000, 2)));
    versions.push_back(concat(slice(versions[1], 0, 180'000), random_bytes(150'000, 3)));
    versions.push_back(random_bytes(777, 4));
    for (int step = 1; step <= 3; ++step) {
      diffs.push_back(chain_diff(static_cast<std::uint16_t>(step), versions[step - 1], versions[step]));
    }
  }

  void lay_out(const TempDir& dir) const {
    write_file(dir / "data.000", versions[0]);
    for (int step = 1; step <= 3; ++step) write_file(dir / ("d." + std::to_string(step)), diffs[step - 1]);
  }

  // The old file of step `step` and every diff from it on are there as made.
  void expect_intact_from(const TempDir& dir, int step) const {
    EXPECT_EQ(read_file(dir / cli::format_text("data.%03d", step - 1)), versions[step - 1]);
    for (int later = step; later <= 3; ++later) {
      EXPECT_EQ(read_file(dir / ("d." + std::to_string(later))), diffs[later - 1]) << later;
    }
  }

  std::vector<Bytes> versions;
  std::vector<Bytes> diffs;
};

ProgramResult ostrid_chain(const TempDir& dir, const Names& environment) {
  return run_program(ostrid_path(), {"data.000", "data.*", "d.*"}, dir.path().string(), kToday, environment);
}

TEST(OstridFaults, FullDiskEndsTheStepAndKeepsItsOldFileAndEveryDiffStillToApply) {
  const Chain chain;
  const std::size_t first_result = chain.versions[1].size();
  struct Case {
    const char* what;
    std::size_t room;  // bytes the temporary file takes, over all steps
    int failing_step;
  };
  const Case cases[] = {
      {"no room at all", 0, 1},
      {"full in the middle of step 2", first_result + 100'000, 2},
      {"one byte short in step 2", first_result + chain.versions[2].size() - 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chain.lay_out(dir);

    const ProgramResult result = ostrid_chain(dir, fault("_ostrid.tmp", kDiskFull, c.room));

    const int step = c.failing_step;
    const std::string progress = step == 1 ? " D.1 - " : " D.1 - OK\n D.2 - ";
    EXPECT_EQ(result.output, kOstridBanner + progress + cannot_access("_ostrid.tmp"));
    EXPECT_EQ(result.exit_code, 1);
    // The partial result goes: it would only hold on to the space.
    EXPECT_EQ(dir.entries(), step == 1 ? (Names{"d.1", "d.2", "d.3", "data.000"}) : (Names{"d.2", "d.3", "data.001"}));
    chain.expect_intact_from(dir, step);
  }
}

TEST(OstridFaults, ReadErrorsEndWithTheExitCodeOfTheFileThatFailed) {
  const Chain chain;
  struct Case {
    const char* what;
    std::string target;
    std::size_t readable;  // bytes of the target that come before the error
    std::string output;
    int exit_code;
    Names left;
  };
  // Each diff's header (9 bytes here) is read when the chain is collected,
  // before anything is applied, and never again.
  const Case cases[] = {
      {"old file at its first byte",
       "data.000",
       0,
       " D.1 - " + cannot_access("data.000"),
       2,
       {"d.1", "d.2", "d.3", "data.000"}},
      {"old file of step 2 part way",
       "data.001",
       100'000,
       " D.1 - OK\n D.2 - " + cannot_access("data.001"),
       2,
       {"d.2", "d.3", "data.001"}},
      // A diff that cannot be read stops the chain before its first step:
      // without it the next diff would meet the wrong old file.
      {"diff at its first byte",
       "d.2",
       0,
       "\n Auf die Datei 'd.2' kann nicht zugegriffen werden.\n",
       1,
       {"d.1", "d.2", "d.3", "data.000"}},
      {"diff right after its header", "d.1", 9, " D.1 - " + cannot_access("D.1"), 3, {"d.1", "d.2", "d.3", "data.000"}},
      {"diff part way through its records",
       "d.2",
       9 + 100'000,
       " D.1 - OK\n D.2 - " + cannot_access("D.2"),
       3,
       {"d.2", "d.3", "data.001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chain.lay_out(dir);

    const ProgramResult result = ostrid_chain(dir, fault(c.target, kReadError, c.readable));

    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(dir.entries(), c.left);
    const int step = c.left.back() == "data.000" ? 1 : 2;
    chain.expect_intact_from(dir, step);
  }
}

// A diff of the chain that cannot be read must not be passed over: the next
// one would be applied to the wrong old file, and without check texts a
// change the file CRC cannot see would pass as OK. The chain stops before
// its first step, naming the diff.
TEST(OstridFaults, DiffThatCannotBeReadStopsTheChainBeforeItsFirstStep) {
  const Chain chain;
  // A user who may write the directory and read the chain's files.
  const RunAs user{4000, 4000, {}};
  struct Case {
    const char* what;
    Names environment;
    bool as_user;  // d.2 readable by nobody but root: run as another user where the test is root
  };
  const Case cases[] = {
      {"read error at its first byte", fault("d.2", kReadError, 0), false},
      {"no descriptor left to open it",
       {"LD_PRELOAD=" + fault_shim_path(), "FAULT_FILE=d.2", "FAULT_OPEN_ERRNO=EMFILE"},
       false},
      {"mode 000", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chain.lay_out(dir);
    RunAs as;
    if (c.as_user && ::geteuid() == 0) {
      ::chmod(dir.path().c_str(), 0777);
      if (!can_switch_users() || !run_as(user, [&] { return ::access(dir.path().c_str(), W_OK | X_OK) == 0; })) {
        std::cout << "skipped \"" << c.what << "\": no other user can run the programs here\n";
        continue;
      }
      as = user;
      for (const std::string& name : dir.entries()) ASSERT_EQ(::chown((dir / name).c_str(), 4000, 4000), 0);
    }
    if (c.as_user) ::chmod((dir / "d.2").c_str(), 0);

    const ProgramResult result =
        run_program(ostrid_path(), {"data.000", "data.*", "d.*"}, dir.path().string(), kToday, c.environment, {}, as);

    EXPECT_EQ(result.output, kOstridBanner + "\n Auf die Datei 'd.2' kann nicht zugegriffen werden.\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"d.1", "d.2", "d.3", "data.000"}));
    ::chmod((dir / "d.2").c_str(), 0644);
    chain.expect_intact_from(dir, 1);
  }
}

// Where the file system knows neither renaming without replacing nor swapping
// two names, a link stands in for the first and an update in place gives up
// the old name just before the rename; results are the same, and a file
// that bears a result's name is still never replaced.
TEST(OstridFaults, FileSystemWithoutRenameFlagsGivesTheSameResults) {
  const Chain chain;
  const Names no_flags = {"LD_PRELOAD=" + fault_shim_path(), "FAULT_NO_RENAME_FLAGS=1"};
  const auto run = [&](const TempDir& dir, const Names& args) {
    return run_program(ostrid_path(), args, dir.path().string(), kToday, no_flags);
  };
  struct Case {
    const char* what;
    Names args;
    std::string result;
  };
  const Case cases[] = {
      {"own names", {"data.000", "data.*", "d.*"}, "data.003"},
      {"in place", {"data.000", "data.000", "d.*"}, "data.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    chain.lay_out(dir);
    const ProgramResult result = run(dir, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(dir.entries(), (Names{c.result}));
    EXPECT_EQ(read_file(dir / c.result), chain.versions[3]);
  }
  {
    SCOPED_TRACE("result name taken");
    TempDir dir;
    chain.lay_out(dir);
    write_file(dir / "data.002", bytes_of("someone else's"));
    const ProgramResult result = run(dir, {"data.000", "data.*", "d.*"});
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(read_file(dir / "data.002"), bytes_of("someone else's"));
    EXPECT_EQ(read_file(dir / "_ostrid.tmp"), chain.versions[2]);
    chain.expect_intact_from(dir, 2);
  }
}

// morvel on a pair whose diff takes several writes: the new file is the old
// one with a new piece in the middle and its end changed.
class MorvelFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_file = random_bytes(300'000, 7);
    new_file = concat(concat(slice(old_file, 0, 100'000), random_bytes(120'000, 8)), slice(old_file, 100'000, 150'000));
    write_file(dir / "old", old_file);
    write_file(dir / "new", new_file);
    for (const std::string mode : {"", "-c"}) {
      const ProgramResult clean = morvel(mode);
      ASSERT_EQ(clean.exit_code, 0) << clean.output;
      clean_outputs.push_back(clean.output);
      clean_diffs.push_back(read_file(dir / "x.dif"));
    }
    ASSERT_EQ(clean_diffs[0], clean_diffs[1]);
    ASSERT_GT(clean_diffs[0].size(), 100'000u);
    std::filesystem::remove(dir / "x.dif");
  }

  ProgramResult morvel(const std::string& mode, const Names& environment = {}) {
    Names args = {"old", "new", "x.dif"};
    if (!mode.empty()) args.push_back(mode);
    return run_program(morvel_path(), args, dir.path().string(), kToday, environment);
  }

  TempDir dir;
  Bytes old_file, new_file;
  std::vector<std::string> clean_outputs;  // memory mode, disk mode
  std::vector<Bytes> clean_diffs;
};

// The diff is written under a temporary name ending in ".tmp" and takes its
// own name only when complete: a fault leaves neither a partial diff nor the
// temporary file, and an earlier diff of the name as it was.
TEST_F(MorvelFaultTest, FaultsEndTheRunNamingTheFileAndLeaveTheDirectoryAsItWas) {
  struct Case {
    const char* what;
    std::string mode;
    std::string target;  // the end of the failing file's name
    const char* kind;
    std::size_t after;
    std::string named;  // the file the message names
  };
  const std::size_t diff_size = clean_diffs[0].size();
  const Case cases[] = {
      {"disk full at once", "", ".tmp", kDiskFull, 0, "x.dif"},
      {"disk full part way", "", ".tmp", kDiskFull, 70'000, "x.dif"},
      {"disk full at the trailer", "-c", ".tmp", kDiskFull, diff_size - 1, "x.dif"},
      {"disk full at the trailer (compressed)", "-z", ".tmp", kDiskFull, 1'000, "x.dif"},
      {"new file unreadable", "", "new", kReadError, 0, "new"},
      {"new file fails part way", "-c", "new", kReadError, 150'000, "new"},
      {"old file unreadable", "", "old", kReadError, 0, "old"},
      {"old file unreadable (disk mode)", "-c", "old", kReadError, 0, "old"},
      {"old file fails part way", "", "old", kReadError, 200'000, "old"},
      {"old file fails part way (disk mode)", "-c", "old", kReadError, 200'000, "old"},
  };
  const Bytes earlier_diff = bytes_of("an earlier diff of the name");
  for (const Case& c : cases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", earlier diff" : ""));
      if (earlier) {
        write_file(dir / "x.dif", earlier_diff);
      } else {
        std::filesystem::remove(dir / "x.dif");
      }

      const ProgramResult result = morvel(c.mode, fault(c.target, c.kind, c.after));

      EXPECT_EQ(result.exit_code, 1);
      // The message names the file, and everything before it is what a run
      // without the fault prints up to that point.
      const std::string message = cannot_access(c.named);
      ASSERT_GE(result.output.size(), message.size()) << result.output;
      const std::size_t before = result.output.size() - message.size();
      EXPECT_EQ(result.output.substr(before), message);
      if (c.mode != "-z") {
        EXPECT_EQ(result.output.substr(0, before), clean_outputs[c.mode.empty() ? 0 : 1].substr(0, before));
      }

      EXPECT_EQ(dir.entries(), earlier ? (Names{"new", "old", "x.dif"}) : (Names{"new", "old"}));
      EXPECT_EQ(read_file(dir / "old"), old_file);
      EXPECT_EQ(read_file(dir / "new"), new_file);
      if (earlier) {
        EXPECT_EQ(read_file(dir / "x.dif"), earlier_diff);
      }
    }
  }
}

}  // namespace
}  // namespace morvel_core::test
