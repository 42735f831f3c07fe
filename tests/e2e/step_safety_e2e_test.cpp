// What an ostrid step does to the files around it when things go wrong or
// someone else put them there: the temporary file never empties an input,
// a failed swap never costs the old file, and neither the temporary file
// nor the result is readable by more people than the old file was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

constexpr char kToday[] = "2026-04-03";  // day 93

using Names = std::vector<std::string>;

Bytes version(int n) { return random_bytes(50'000 + 100 * static_cast<std::size_t>(n), 300 + n); }

std::string cannot_access(const std::string& name) {
  return "\n Kann nicht auf die Datei '" + name + "' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
}

unsigned mode_of(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class StepSafety : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0); }

 public:
  std::string at(const std::string& name) const { return dir / name; }
  ProgramResult ostrid(const Names& args, const Names& environment = {}) {
    return run_program(ostrid_path(), args, dir.path().string(), kToday, environment);
  }
  // The old file "data" and the diff "d.1" that makes version 1 of it.
  void lay_out() {
    write_file(at("data"), version(0));
    write_file(at("d.1"), chain_diff(1, version(0), version(1)));
  }

 protected:
  TempDir dir;
};

TEST_F(StepSafety, TemporaryFileThatIsAnInputIsRefusedBeforeAnythingIsEmptied) {
  struct Case {
    const char* what;
    std::function<void(StepSafety&)> arrange;
    Names args;
    Names left;
  };
  const Case cases[] = {
      {"old file named as the temporary file",
       [](StepSafety& t) { std::filesystem::rename(t.at("data"), t.at("_ostrid.tmp")); },
       {"_ostrid.tmp", "_ostrid.tmp", "d.*"},
       {"_ostrid.tmp", "d.1"}},
      {"old file hard-linked to the temporary name",
       [](StepSafety& t) { std::filesystem::create_hard_link(t.at("data"), t.at("_ostrid.tmp")); },
       {"data", "data", "d.*"},
       {"_ostrid.tmp", "d.1", "data"}},
      {"diff hard-linked to the temporary name",
       [](StepSafety& t) { std::filesystem::create_hard_link(t.at("d.1"), t.at("_ostrid.tmp")); },
       {"data", "data", "d.*"},
       {"_ostrid.tmp", "d.1", "data"}},
      {"another file hard-linked to the temporary name",
       [](StepSafety& t) {
         write_file(t.at("keep"), bytes_of("somebody's data"));
         std::filesystem::create_hard_link(t.at("keep"), t.at("_ostrid.tmp"));
       },
       {"data", "data", "d.*"},
       {"_ostrid.tmp", "d.1", "data", "keep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir.entries()) std::filesystem::remove(at(name));
    lay_out();
    c.arrange(*this);
    std::map<std::string, Bytes> before;
    for (const std::string& name : dir.entries()) before[name] = read_file(at(name));

    const ProgramResult result = ostrid(c.args);

    EXPECT_EQ(result.output, kOstridBanner + " D.1 - " + cannot_access("_ostrid.tmp"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(dir.entries(), c.left);
    for (const auto& [name, bytes] : before) EXPECT_EQ(read_file(at(name)), bytes) << name;
  }
}

// The swap of an update in place fails after the step has checked its files:
// the temporary file is taken away just before it. The old file must stay,
// whether the file system swaps names or not.
TEST_F(StepSafety, FailedSwapKeepsTheOldFile) {
  struct Case {
    const char* what;
    Names environment;
  };
  const Case cases[] = {
      {"file system that swaps", {"FAULT_EVENT_AT=1"}},
      // The swap is refused as unknown (event 1); the rename that replaces
      // the old file in one step comes next.
      {"file system that cannot swap", {"FAULT_NO_RENAME_FLAGS=1", "FAULT_EVENT_AT=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir.entries()) std::filesystem::remove(at(name));
    lay_out();
    Names environment = {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_ACTION=stop", "FAULT_EVENT_CALLS=rename"};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const StartedProgram run =
        start_program(ostrid_path(), {"data", "data", "d.*"}, dir.path().string(), kToday, environment);
    if (!wait_until_stopped(run)) {
      ADD_FAILURE() << "the run did not stop:\n" << finish_program(run).output;
      continue;
    }
    std::filesystem::remove(at("_ostrid.tmp"));
    continue_program(run);
    const ProgramResult result = finish_program(run);

    EXPECT_EQ(result.output, kOstridBanner + " D.1 - OK\n\n Konnte '_ostrid.tmp' nicht nach 'data' umbenennen.");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"d.1", "data"}));
    EXPECT_EQ(read_file(at("data")), version(0));
  }
}

TEST_F(StepSafety, ResultKeepsTheOldFilesModeAndTheTemporaryFileIsPrivate) {
  for (const unsigned mode : {0600u, 0640u, 0604u, 0755u}) {
    SCOPED_TRACE(mode);
    for (const std::string& name : dir.entries()) std::filesystem::remove(at(name));
    lay_out();
    ::chmod(at("data").c_str(), mode);
    // A temporary file left behind, readable by everyone, is taken over.
    write_file(at("_ostrid.tmp"), bytes_of("left behind"));
    ::chmod(at("_ostrid.tmp").c_str(), 0666);
    const StartedProgram run =
        start_program(ostrid_path(), {"data", "data.*", "d.*"}, dir.path().string(), kToday,
                      {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_ACTION=stop", "FAULT_EVENT_CALLS=write",
                       "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=1"});
    if (!wait_until_stopped(run)) {
      ADD_FAILURE() << "the run did not stop:\n" << finish_program(run).output;
      continue;
    }
    EXPECT_EQ(mode_of(at("_ostrid.tmp")), 0600u) << "while the result is rebuilt";
    continue_program(run);
    const ProgramResult result = finish_program(run);

    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(dir.entries(), (Names{"data.001"}));
    EXPECT_EQ(read_file(at("data.001")), version(1));
    EXPECT_EQ(mode_of(at("data.001")), mode);
  }
}

}  // namespace
}  // namespace morvel_core::test
