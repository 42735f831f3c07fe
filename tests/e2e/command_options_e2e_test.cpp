// The options of both programs from the outside: long names that do what
// their letters do, letters neither program knows (warned about, and taken
// as ever), "--" before names that begin with "-", and -q, silent when all
// went well and complete when not.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kDay93[] = "2026-04-03";

Names with(Names args, const Names& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The elapsed time and the peak memory differ from run to run.
std::string without_timing(const std::string& output) {
  static const std::regex timing(R"(Verstrichene Zeit: \d+ Minuten und \d+ Sekunden\. \d+ KB/s\.)");
  static const std::regex memory(R"(Hoechster Speicherbedarf: \d+ KB\.)");
  return std::regex_replace(std::regex_replace(output, timing, "T"), memory, "M");
}

class CommandOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes old_file = random_bytes(200'000, 28);
    Bytes new_file = old_file;
    for (std::size_t at = 1'000; at < new_file.size(); at += 40'000) new_file[at] ^= 0x5A;
    write_file(at("old"), old_file);
    write_file(at("new"), new_file);
  }
  ProgramResult morvel(const Names& args) { return run_program(morvel_path(), args, dir.path(), kDay93); }
  ProgramResult ostrid(const Names& args) { return run_program(ostrid_path(), args, dir.path(), kDay93); }
  std::string at(const std::string& name) const { return dir / name; }

  TempDir dir;
};

// Each long name makes byte for byte the diff its letter makes, and the
// same report.
TEST_F(CommandOptions, LongNamesDoWhatTheirLettersDo) {
  ASSERT_EQ(morvel({"--keygen", "site"}).exit_code, 0);
  const std::pair<Names, Names> pairs[] = {
      {{"-z"}, {"--zstd"}},
      {{"-z19"}, {"--zstd=19"}},
      {{"-Z7", "-p"}, {"--zstd=7", "--plain"}},
      {{"-p", "-s512"}, {"--plain", "--block-size=512"}},
      {{"-n100"}, {"--blocks=100"}},
      {{"-c", "-d7"}, {"--disk", "--day=7"}},
      {{"-z", "-ksite.key"}, {"--zstd", "--key=site.key"}},
  };
  for (const auto& [letters, names] : pairs) {
    SCOPED_TRACE(testing::PrintToString(names));
    const ProgramResult by_letter = morvel(with({"old", "new", "letter.dif"}, letters));
    const ProgramResult by_name = morvel(with({"old", "new", "name.dif"}, names));
    ASSERT_EQ(by_letter.exit_code, 0) << by_letter.output << by_letter.errors;
    ASSERT_EQ(by_name.exit_code, 0) << by_name.output << by_name.errors;
    EXPECT_EQ(read_file(at("name.dif")), read_file(at("letter.dif")));
    EXPECT_EQ(without_timing(by_name.output), without_timing(by_letter.output));
    EXPECT_EQ(by_name.errors, "");
  }
}

// Letters that morvel does not know are passed over as they always were,
// the diff and the report unchanged, but each one is named on standard error.
TEST_F(CommandOptions, MorvelWarnsOfEachLetterItPassesOver) {
  const ProgramResult plain = morvel({"old", "new", "a.dif", "-z"});
  const ProgramResult typed = morvel({"-v", "old", "-x", "new", "b.dif", "-z", "-Level"});
  ASSERT_EQ(typed.exit_code, 0) << typed.errors;
  EXPECT_EQ(read_file(at("b.dif")), read_file(at("a.dif")));
  EXPECT_EQ(without_timing(typed.output), without_timing(plain.output));
  EXPECT_EQ(typed.errors,
            "morvel: Warnung: Unbekannte Option '-v' wird ignoriert.\n"
            "morvel: Warnung: Unbekannte Option '-x' wird ignoriert.\n"
            "morvel: Warnung: Unbekannte Option '-Level' wird ignoriert.\n");
}

// ostrid has always taken such an argument for a name: it still does, and
// says so. The name too many is refused, with nothing changed.
TEST_F(CommandOptions, OstridWarnsOfEachLetterItTakesForAName) {
  ASSERT_EQ(morvel({"old", "new", "d.dif", "-z"}).exit_code, 0);
  const std::vector<std::string> before = dir.entries();
  const ProgramResult result = ostrid({"old", "res", "d.dif", "-v"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output.substr(result.output.find("\n Falscher")), "\n Falscher Parameter: -v\n");
  EXPECT_EQ(result.errors.rfind("ostrid: Warnung: Unbekannte Option '-v' wird als Name genommen.\n", 0), 0u)
      << result.errors;
  EXPECT_EQ(dir.entries(), before);

  // Unknown long options and values apart from their option are refused,
  // the latter with what was meant.
  ASSERT_EQ(morvel({"--keygen", "site"}).exit_code, 0);
  const struct {
    Names args;
    std::string message, errors;
  } refused[] = {
      {{"old", "res", "d.dif", "--keep"},
       "\n Falscher Parameter: --keep\n",
       "ostrid: --keep: no such option (ostrid --help lists them)\n"},
      {{"old", "res", "d.dif", "-k", "site.pub"},
       "\n Falscher Parameter: -k\n",
       "ostrid: -k: no key file named\n"
       "ostrid: Hinweis: Der Wert gehoert ohne Leerzeichen an die Option: '-ksite.pub', nicht '-k site.pub'.\n"},
      {{"old", "res", "d.dif", "--key", "site.pub"},
       "\n Falscher Parameter: --key\n",
       "ostrid: --key: no key file named\n"
       "ostrid: Hinweis: Der Wert gehoert ohne Leerzeichen an die Option: '--key=site.pub', nicht '--key "
       "site.pub'.\n"},
  };
  const std::vector<std::string> with_keys = dir.entries();
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult refusal = ostrid(c.args);
    EXPECT_EQ(refusal.exit_code, 1);
    EXPECT_EQ(refusal.output, kOstridBanner + c.message);
    EXPECT_EQ(refusal.errors, c.errors);
    EXPECT_EQ(dir.entries(), with_keys);
  }
}

// After "--" every argument is a name, also one that begins with "-".
TEST_F(CommandOptions, DoubleDashEndsTheOptions) {
  write_file(at("-old"), read_file(at("old")));
  write_file(at("-new"), read_file(at("new")));
  const ProgramResult made = morvel({"-z", "--", "-old", "-new", "-d.dif"});
  ASSERT_EQ(made.exit_code, 0) << made.output << made.errors;
  EXPECT_EQ(made.errors, "");
  const ProgramResult applied = ostrid({"-q", "--", "-old", "-res", "-d.dif"});
  ASSERT_EQ(applied.exit_code, 0) << applied.output << applied.errors;
  EXPECT_EQ(read_file(at("-res")), read_file(at("new")));
  EXPECT_EQ(dir.entries(), (Names{"-new", "-res", "new", "old"}));
}

// -q: nothing on standard output when all went well; after a failure all
// that the run prints without it, on standard output and standard error.
TEST_F(CommandOptions, QuietIsSilentOnSuccessAndCompleteOnFailure) {
  for (const std::string quiet : {"-q", "--quiet"}) {
    SCOPED_TRACE(quiet);
    const ProgramResult made = morvel({"old", "new", "d.001", "-z", "-d1", quiet});
    EXPECT_EQ(made.exit_code, 0);
    EXPECT_EQ(made.output, "");
    EXPECT_EQ(made.errors, "");
    // A warning is no failure: it alone is printed.
    const ProgramResult warned = morvel({"old", "new", "w.dif", "-z", "-x", quiet});
    EXPECT_EQ(warned.exit_code, 0);
    EXPECT_EQ(warned.output, "");
    EXPECT_EQ(warned.errors, "morvel: Warnung: Unbekannte Option '-x' wird ignoriert.\n");

    const ProgramResult failed_loud = morvel({"old", "missing", "x.dif", "-z"});
    const ProgramResult failed_quiet = morvel({"old", "missing", "x.dif", "-z", quiet});
    EXPECT_EQ(failed_quiet.exit_code, 1);
    EXPECT_EQ(failed_quiet.output, failed_loud.output);
    EXPECT_EQ(failed_quiet.errors, failed_loud.errors);

    // ostrid: a failing chain shows its lines up to the failure.
    write_file(at("short"), Bytes(10, 1));
    const ProgramResult refused_loud = ostrid({"short", "res.*", "d.*"});
    const ProgramResult refused_quiet = ostrid({quiet, "short", "res.*", "d.*"});
    EXPECT_EQ(refused_quiet.exit_code, 2);
    EXPECT_EQ(refused_quiet.output, refused_loud.output);
    EXPECT_NE(refused_quiet.output.find(" D.001 - \n Die Datei 'short' hat eine falsche Groesse!"), std::string::npos)
        << refused_quiet.output;
    EXPECT_EQ(refused_quiet.errors, refused_loud.errors);

    const ProgramResult applied = ostrid({"old", "res.*", "d.*", quiet});
    EXPECT_EQ(applied.exit_code, 0) << applied.output;
    EXPECT_EQ(applied.output, "");
    EXPECT_EQ(applied.errors, "");
    EXPECT_EQ(read_file(at("res.001")), read_file(at("new")));
    EXPECT_EQ(dir.entries(), (Names{"new", "res.001", "short", "w.dif"}));
    // The old file again, for the next round.
    std::filesystem::remove(at("res.001"));
    SetUp();
  }
}

}  // namespace
}  // namespace morvel_core::test
