// A diff swapped under a running chain: whoever may write to the receiver's
// directory renames a diff of their own over one the run has already
// checked, at the moment the first temporary file appears (the fault
// shim's swap). The run must go on with what it checked, never take the
// forged diff for a step done or a spent diff, never delete it, and stop
// once a name no longer leads to the file it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-04-03";  // day 93

Bytes version(int n) { return database_version(n); }

// The sender's diff of a day.
std::string diff_name(int day) { return cli::format_text("d.%03d", day); }

// The uploader's own file, planted under a result's name.
const Bytes kPlanted = random_bytes(64 * 1024, 99);

std::string cannot_access(const std::string& name) {
  return "\n Kann nicht auf die Datei '" + name + "' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
}

class SwapRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0); }

 public:
  std::string at(const std::string& name) const { return dir / name; }
  void morvel(const Names& args) {
    const ProgramResult made = run_program(morvel_path(), args, dir.path(), kToday);
    ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  }
  // The diff from `from` to `to` (files written for it and removed again),
  // made on day, with more options.
  void diff(const Bytes& from, const Bytes& to, const std::string& name, int day, const Names& more = {}) {
    write_file(at("a"), from);
    write_file(at("b"), to);
    Names args{"a", "b", name, "-d" + std::to_string(day)};
    args.insert(args.end(), more.begin(), more.end());
    morvel(args);
    std::filesystem::remove(at("a"));
    std::filesystem::remove(at("b"));
  }

 protected:
  TempDir dir;
};

TEST_F(SwapRace, AForgedDiffSwappedInAfterTheChecksIsNeverTrusted) {
  struct Case {
    const char* what;
    Names form;                            // the sender's diffs: plain, or the second form
    bool in_place;                         // ostrid db db, else 'db.*' 'db.*'
    int current;                           // the version the chain starts from
    int last;                              // the last diff's day
    std::string swapped;                   // the diff the forgery replaces
    std::function<void(SwapRace&)> forge;  // writes the forgery to "forged" (and what it plants)
    bool signed_chain;
    std::string output;  // after the banner
    std::map<std::string, Bytes> left;
  };
  const std::string key = "-ksite.key";
  // The done-step recognition by pattern: a file planted under the second
  // step's result name, and a diff whose check text names it.
  const auto plant_result = [](SwapRace& t) {
    write_file(t.at("db.002"), kPlanted);
    t.diff(version(1), kPlanted, "forged", 2);
  };
  // In place: a diff whose check text says it makes the first step's
  // result, with an old size that fits no file, so that it is not applied.
  const auto claim_first_result = [](SwapRace& t) { t.diff(random_bytes(1000, 5), version(1), "forged", 2); };
  // The spent-diff recognition: a diff that claims to make the chain's
  // current file from it.
  const auto claim_current = [](SwapRace& t) { t.diff(version(2), version(2), "forged", 3); };
  const std::string two_steps = " D.001 - OK\n D.002 - OK\n";
  const std::string three_steps = two_steps + " D.003 - OK\n";
  // The step applies the diff it checked, and stops before its result takes
  // a name once it finds that diff's name taken: its old file stays.
  const Case cases[] = {
      {"by pattern, plain",
       {},
       false,
       0,
       2,
       "d.002",
       plant_result,
       true,
       two_steps + cannot_access("d.002"),
       {{"db.001", version(1)}, {"db.002", kPlanted}}},
      {"by pattern, second form",
       {"-z"},
       false,
       0,
       2,
       "d.002",
       plant_result,
       true,
       two_steps + cannot_access("d.002"),
       {{"db.001", version(1)}, {"db.002", kPlanted}}},
      {"in place, plain",
       {},
       true,
       0,
       2,
       "d.002",
       claim_first_result,
       true,
       two_steps + cannot_access("d.002"),
       {{"db", version(1)}}},
      {"in place, second form",
       {"-z"},
       true,
       0,
       2,
       "d.002",
       claim_first_result,
       true,
       two_steps + cannot_access("d.002"),
       {{"db", version(1)}}},
      {"spent diffs, plain",
       {},
       true,
       2,
       3,
       "d.003",
       claim_current,
       true,
       three_steps + cannot_access("d.003"),
       {{"db", version(2)}}},
      {"spent diffs, second form",
       {"-z"},
       true,
       2,
       3,
       "d.003",
       claim_current,
       true,
       three_steps + cannot_access("d.003"),
       {{"db", version(2)}}},
      {"unsigned, by pattern",
       {},
       false,
       0,
       2,
       "d.002",
       [](SwapRace& t) { t.diff(version(1), kPlanted, "forged", 2); },
       false,
       two_steps + cannot_access("d.002"),
       {{"db.001", version(1)}}},
  };
  // The sender's diffs, made once for every case that takes them.
  morvel({"--keygen", "site"});
  const Bytes site_pub = read_file(at("site.pub"));
  std::map<std::string, Bytes> made;
  const auto sent = [&](const Case& c, int day) -> const Bytes& {
    const std::string key_of = testing::PrintToString(c.form) + (c.signed_chain ? "signed" : "") + diff_name(day);
    if (made.count(key_of) == 0) {
      Names more = c.form;
      if (c.signed_chain) more.push_back(key);
      diff(version(day - 1), version(day), "sent", day, more);
      made[key_of] = read_file(at("sent"));
    }
    return made[key_of];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int day = 1; day <= c.last; ++day) sent(c, day);
    for (const std::string& name : dir.entries()) {
      if (name != "site.key") std::filesystem::remove(at(name));
    }
    write_file(at("site.pub"), site_pub);
    for (int day = 1; day <= c.last; ++day) write_file(at(diff_name(day)), sent(c, day));
    write_file(at(c.in_place ? "db" : "db.000"), version(c.current));
    c.forge(*this);
    const Bytes forged = read_file(at("forged"));

    Names args = c.in_place ? Names{"db", "db", "d.*"} : Names{"db.*", "db.*", "d.*"};
    if (c.signed_chain) args.push_back("-ksite.pub");
    const ProgramResult result = run_program(ostrid_path(), args, dir.path(), kToday,
                                             {"LD_PRELOAD=" + fault_shim_path(), "FAULT_SWAP_ON_CREATE=_ostrid.tmp",
                                              "FAULT_SWAP_FROM=forged", "FAULT_SWAP_TO=" + c.swapped});

    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(result.errors, "ostrid: " + c.swapped +
                                 ": no longer the file this run checked (someone put another file under the name); "
                                 "left as it is\n");
    EXPECT_EQ(result.exit_code, 1);
    // The forgery is left where it was put, and every version the chain
    // made from what it checked is there.
    EXPECT_TRUE(file_exists(at(c.swapped)) && read_file(at(c.swapped)) == forged) << c.swapped;
    for (const auto& [name, bytes] : c.left) {
      EXPECT_TRUE(file_exists(at(name)) && read_file(at(name)) == bytes) << name;
    }
  }
}

// Each diff is opened once, when the chain is collected: its header, its
// signature, its application and its deletion all go by that descriptor.
TEST_F(SwapRace, EachDiffIsOpenedOnce) {
  morvel({"--keygen", "site"});
  for (int day = 1; day <= 3; ++day) diff(version(day - 1), version(day), diff_name(day), day, {"-ksite.key"});
  write_file(at("db.000"), version(0));
  const std::string log = at("opens.log");

  const ProgramResult result =
      run_program(ostrid_path(), {"db.*", "db.*", "d.*", "-ksite.pub"}, dir.path(), kToday,
                  {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_CALLS=open", "FAULT_EVENT_LOG=" + log});

  EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_EQ(read_file(at("db.003")), version(3));
  std::map<std::string, int> opens;
  std::istringstream lines(std::string(reinterpret_cast<const char*>(read_file(log).data()), read_file(log).size()));
  for (std::string number, call, name; lines >> number >> call >> name;) ++opens[name];
  for (int day = 1; day <= 3; ++day) EXPECT_EQ(opens[diff_name(day)], 1) << diff_name(day);
}

}  // namespace
}  // namespace morvel_core::test
