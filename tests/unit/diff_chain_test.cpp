// The diff chain's parts on their own: the order diffs are applied in, the
// names results get, and how diffs and the old file are found.
#include "cli/console.h"
#include "diff_discovery.h"
#include "morvel_core/chain.h"
#include "morvel_core/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "cli/first_match.h"
#include "cli/run_failure.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::platform;
using namespace morvel_core::cli;
namespace {

std::vector<ChainEntry> entries_of(const std::vector<std::uint16_t>& days) {
  std::vector<ChainEntry> entries;
  for (std::size_t i = 0; i < days.size(); ++i) entries.push_back({std::string(1, char('a' + i)), days[i]});
  return entries;
}

std::string names_of(const std::vector<ChainEntry>& entries) {
  std::string names;
  for (const ChainEntry& e : entries) names += e.name;
  return names;
}

TEST(OrderChain, LastYearsDiffsComeFirstEachRunByAscendingDay) {
  struct Case {
    std::uint16_t today;
    std::vector<std::uint16_t> days;
    std::string order;  // entries named a, b, c, ... as delivered
  };
  const Case cases[] = {
      {5, {363, 2, 360, 4}, "cabd"},    // 360, 363, 2, 4
      {10, {5, 5, 3}, "cba"},           // equal days may change places
      {1, {300, 350}, "ab"},            // all made last year
      {100, {300, 10}, "ab"},           // days above 255 sort like any other
      {366, {300, 1}, "ba"},            // all made this year
      {50, {50, 60, 40}, "bca"},        // made today counts as this year
      {50, {51, 50, 49, 366}, "adcb"},  // 51, 366, 49, 50
      {200, {7}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    std::vector<ChainEntry> entries = entries_of(c.days);
    order_chain(entries, c.today);
    EXPECT_EQ(names_of(entries), c.order);
  }
}

TEST(OrderChain, NamesTravelWithTheirDays) {
  std::vector<ChainEntry> entries = entries_of({363, 2, 360, 4});
  order_chain(entries, 5);
  std::vector<std::uint16_t> days;
  for (const ChainEntry& e : entries) days.push_back(e.day);
  EXPECT_EQ(days, (std::vector<std::uint16_t>{360, 363, 2, 4}));
}

TEST(BuildOutputName, FirstStarBecomesTheDayNumber) {
  struct Case {
    const char* pattern;
    std::uint16_t day;
    const char* name;
  };
  const Case cases[] = {
      {"data.*", 7, "data.007"},   {"data.*", 93, "data.093"},
      {"data.*", 366, "data.366"}, {"out/*.bin", 0, "out/000.bin"},
      {"a*b*c", 5, "a005b*c"},     {"plain.dat", 93, "plain.dat"},
      {"*", 1000, "1000"},         {"d*", 65535, "d65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_name(c.pattern, c.day), c.name) << c.pattern << " " << c.day;
  }
}

TEST(TempNameFor, TemporaryFileLivesInTheNewNamesDirectory) {
  struct Case {
    const char* pattern;
    const char* temp;
  };
  const Case cases[] = {
      {"data.*", "_ostrid.tmp"},        {"out/sub/data.*", "out/sub/_ostrid.tmp"},
      {"/abs/new", "/abs/_ostrid.tmp"}, {"dir\\new", "_ostrid.tmp"},  // a backslash is an ordinary character here
      {"dir/", "dir/_ostrid.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_name_for(c.pattern), c.temp) << c.pattern;
}

// Runs f, which must end the run; returns the exit code and message.
template <typename F>
RunFailure failure_of(F f) {
  try {
    f();
  } catch (const RunFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "the run did not end";
  return {};
}

class ChainDirectoryTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string prefix = dir / "";
};

TEST_F(ChainDirectoryTest, OldNameBecomesItsFirstMatch) {
  write_file(dir / "old.2", "x");
  write_file(dir / "old.1", "x");
  EXPECT_EQ(resolve_old_name(prefix + "old.*"), prefix + "old.1");
  EXPECT_EQ(resolve_old_name(prefix + "old.?"), prefix + "old.1");
  EXPECT_EQ(resolve_old_name(prefix + "missing*"), prefix + "missing*");
  // Whatever comes first, a directory included; never the directory's own
  // entries, nor a hidden name.
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / ".hidden", "x");
  EXPECT_EQ(resolve_old_name(prefix + "*"), prefix + "folder");
  EXPECT_EQ(resolve_old_name(prefix + ".*"), prefix + ".hidden");
}

TEST_F(ChainDirectoryTest, ProbeReadsTheDayOrSkipsTheUnreadable) {
  struct Case {
    const char* what;
    Bytes contents;
    std::uint16_t day;
  };
  const Case cases[] = {
      {"plain header", DiffBytes(93, 16, 4).with_crc(0), 93},
      {"header with text", bytes_of("\x03txt\x6e\x01"), 366},
      {"empty file", {}, 0},
      {"only the text length", {0}, 0},
      {"day cut in half", {0, 5}, 0},
      {"text running past the end", {200, 1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "candidate", c.contents);
    EXPECT_EQ(probe_diff_day(dir / "candidate"), std::optional<std::uint16_t>(c.day));
  }
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(probe_diff_day(dir / "folder"), std::nullopt);
  EXPECT_EQ(probe_diff_day(dir / "absent"), std::nullopt);
}

// A diff that cannot be read must not be passed over: the chain would apply
// the next one to the wrong old file. No plain file is no diff, though.
TEST_F(ChainDirectoryTest, PlainFileThatCannotBeReadStopsTheChainBeforeItsFirstStep) {
  // A kernel file that opens but refuses every read stands in for a failing disk.
  const std::string failing = "/proc/self/clear_refs";
  if (!File::open_read(failing).is_open()) GTEST_SKIP() << "no file that fails reads";
  EXPECT_EQ(probe_diff_day(failing), std::nullopt);
  EXPECT_THROW(probe_chain_diff(failing), Error);
  RunFailure failure = failure_of([&] { collect_diffs("/proc/self/clear_ref?", "_ostrid.tmp"); });
  EXPECT_EQ(failure.exit_code, 1);
  EXPECT_EQ(failure.message, "\n Auf die Datei '/proc/self/clear_refs' kann nicht zugegriffen werden.\n");

  std::filesystem::create_directory(dir / "d.0");
  ASSERT_EQ(::mkfifo((dir / "d.1").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "missing", dir / "d.2");
  for (const char* name : {"d.0", "d.1", "d.2"}) EXPECT_EQ(probe_chain_diff(dir / name), std::nullopt) << name;
  failure = failure_of([&] { collect_diffs(prefix + "d.*", prefix + "_ostrid.tmp"); });
  EXPECT_EQ(failure.message, "\n Diff-Datei(en) nicht gefunden: " + prefix + "d.2\n");
}

TEST_F(ChainDirectoryTest, CollectsUsableMatchesInSearchOrder) {
  write_file(dir / "d.3", DiffBytes(3, 0, 4).with_crc(0));
  write_file(dir / "d.1", DiffBytes(300, 0, 4).with_crc(0));
  write_file(dir / "d.2", Bytes{});
  std::filesystem::create_directory(dir / "d.0");
  write_file(dir / "other", DiffBytes(9, 0, 4).with_crc(0));

  // A symbolic link is never read as a diff, whatever it leads to.
  std::filesystem::create_symlink(dir / "d.3", dir / "d.4");

  const std::vector<ChainDiff> entries = collect_diffs(prefix + "d.*", prefix + "_ostrid.tmp");

  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name(), prefix + "d.1");
  EXPECT_EQ(entries[0].day(), 300);
  EXPECT_EQ(entries[1].name(), prefix + "d.2");
  EXPECT_EQ(entries[1].day(), 0);
  EXPECT_EQ(entries[2].name(), prefix + "d.3");
  EXPECT_EQ(entries[2].day(), 3);
}

TEST_F(ChainDirectoryTest, UnusableMatchesDoNotCountTowardsTheLimit) {
  std::filesystem::create_directory(dir / "d.00");
  for (int i = 1; i <= 53; ++i) {
    write_file(dir / format_text("d.%02d", i), DiffBytes(static_cast<std::uint16_t>(i), 0, 4).with_crc(0));
  }
  // All are collected; a chain takes the first 52, and the rest wait.
  const ChainPlan plan =
      plan_chain(collect_diffs(prefix + "d.*", prefix + "_ostrid.tmp"), prefix + "old", 93, kMaxChainLength);
  ASSERT_EQ(plan.steps.size(), kMaxChainLength);
  EXPECT_EQ(plan.steps.front().name(), prefix + "d.01");
  EXPECT_EQ(plan.steps.back().name(), prefix + "d.52");
  EXPECT_EQ(plan.waiting, (std::vector<std::string>{prefix + "d.53"}));
}

// A link of a chain: a diff from one version to another, with a check text
// that says so (or none), made on day.
struct Link {
  char name;
  std::uint16_t day;
  int from, to;
  bool check = true;
};

TEST_F(ChainDirectoryTest, PlanFollowsTheLinksWhateverTheDaysSay) {
  struct Case {
    const char* what;
    std::vector<Link> diffs;  // as the directory search delivers them
    int current;              // the version the old file is
    std::uint16_t today;
    std::size_t limit;
    std::string order;    // the steps' names
    std::size_t gap;      // where the links break
    std::string waiting;  // the names left for the next run
    bool same_sizes = false;
  };
  const std::size_t all = kMaxChainLength;
  const Case cases[] = {
      {"a diff stamped a day ahead of the receiver",
       {{'a', 4, 0, 1}, {'b', 6, 2, 3}, {'c', 5, 1, 2}},
       0,
       5,
       all,
       "acb",
       3,
       ""},
      {"across the turn of the year, stamped ahead", {{'b', 2, 1, 2}, {'a', 365, 0, 1}}, 0, 1, all, "ab", 2, ""},
      {"a diff missing", {{'e', 5, 4, 5}, {'a', 1, 0, 1}, {'d', 4, 3, 4}, {'b', 2, 1, 2}}, 0, 93, all, "abde", 2, ""},
      {"a diff missing, the old file at the later piece",
       {{'a', 1, 0, 1}, {'b', 2, 1, 2}, {'d', 4, 3, 4}, {'e', 5, 4, 5}},
       3,
       93,
       all,
       "deab",
       2,
       ""},
      {"a diff missing, pieces told apart by hash",
       {{'a', 1, 0, 1}, {'b', 2, 1, 2}, {'d', 4, 3, 4}, {'e', 5, 4, 5}},
       3,
       93,
       all,
       "deab",
       2,
       "",
       true},
      {"a diff missing, no piece the old file's: by day",
       {{'d', 4, 3, 4}, {'e', 5, 4, 5}, {'a', 1, 0, 1}, {'b', 2, 1, 2}},
       2,
       93,
       all,
       "abde",
       2,
       ""},
      {"more than the limit",
       {{'d', 1, 3, 4}, {'a', 363, 0, 1}, {'f', 3, 5, 6}, {'c', 365, 2, 3}, {'e', 2, 4, 5}, {'b', 364, 1, 2}},
       0,
       200,
       4,
       "abcd",
       4,
       "ef"},
      {"a diff without check text: by day", {{'a', 5, 0, 1, false}, {'b', 3, 1, 2}}, 0, 10, all, "ba", 2, ""},
      {"two diffs from one old file: by day", {{'b', 2, 0, 2}, {'a', 1, 0, 1}}, 0, 10, all, "ab", 2, ""},
      {"links in a circle: by day", {{'a', 2, 0, 1}, {'b', 1, 1, 0}}, 0, 10, all, "ba", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir.entries()) std::filesystem::remove(dir / name);
    const auto version = [&](int n) { return random_bytes(c.same_sizes ? 100 : 100 + static_cast<std::size_t>(n), n); };
    const auto hash = [&](int n) {
      const Bytes bytes = version(n);
      MemorySource source(bytes);
      return hash_of(source);
    };
    std::vector<ChainDiff> diffs;
    for (const Link& link : c.diffs) {
      const std::string text =
          link.check ? compose_check_text(CheckText{hash(link.from), hash(link.to), version(link.to).size()}) : "";
      const std::string name = dir / std::string(1, link.name);
      write_file(name, DiffBytes(link.day, static_cast<std::uint32_t>(version(link.from).size()), 4, text).with_crc(0));
      diffs.push_back(*open_chain_diff(name));
    }
    write_file(dir / "old", version(c.current));

    const ChainPlan plan = plan_chain(std::move(diffs), dir / "old", c.today, c.limit);

    std::string order, waiting;
    for (const ChainDiff& step : plan.steps) order += std::filesystem::path(step.name()).filename().string();
    for (const std::string& name : plan.waiting) waiting += std::filesystem::path(name).filename().string();
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(plan.gap, c.gap);
    EXPECT_EQ(waiting, c.waiting);
  }
}

TEST_F(ChainDirectoryTest, FindingNoUsableDiffEndsTheRun) {
  std::filesystem::create_directory(dir / "sub1");
  std::filesystem::create_directory(dir / "sub2");
  struct Case {
    std::string pattern, message;
  };
  const Case cases[] = {
      {prefix + "nothing*", "\n Falscher Parameter: " + prefix + "nothing*\n"},
      {prefix + "no-such-dir/*", "\n Falscher Parameter: " + prefix + "no-such-dir/*\n"},
      {prefix + "sub*", "\n Diff-Datei(en) nicht gefunden: " + prefix + "sub2\n"},
  };
  for (const Case& c : cases) {
    const RunFailure failure = failure_of([&] { collect_diffs(c.pattern, "no-such-dir/_ostrid.tmp"); });
    EXPECT_EQ(failure.exit_code, 1);
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST_F(ChainDirectoryTest, NamesLongerThanTheLimitAreRefusedNotCut) {
  // A directory deep enough that an entry's full name passes the limit while
  // the pattern itself does not.
  const std::string entry(250, 'e');
  std::string deep = prefix;
  while (deep.size() + entry.size() <= kMaxNameLength) deep += std::string(100, 'd') + "/";
  std::filesystem::create_directories(deep);
  {
    // Its full name is too long to open by; create it from inside.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(deep);
    write_file(entry, DiffBytes(1, 0, 4).with_crc(0));
    std::filesystem::current_path(here);
  }
  ASSERT_GT((deep + entry).size(), kMaxNameLength);

  for (const std::string& pattern : {deep + "e*", deep + "*e"}) {
    const RunFailure failure = failure_of([&] { collect_diffs(pattern, "no-such-dir/_ostrid.tmp"); });
    EXPECT_EQ(failure.exit_code, 1);
    EXPECT_EQ(failure.message, "\n Falscher Parameter: " + deep + entry + "\n");
  }
  const RunFailure failure = failure_of([&] { resolve_old_name(deep + "*e"); });
  EXPECT_EQ(failure.message, "\n Falscher Parameter: " + deep + entry + "\n");

  EXPECT_NO_THROW(check_name_length(std::string(kMaxNameLength, 'n')));
  EXPECT_EQ(failure_of([] { check_name_length(std::string(kMaxNameLength + 1, 'n')); }).exit_code, 1);
}

}  // namespace
}  // namespace morvel_core::test
