// The ostrid program from the outside: its console output byte for byte, its
// exit code and the files a run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "cli/console.h"
#include "cli/first_match.h"
#include "morvel/version.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::cli;
namespace {

constexpr char kToday[] = "2026-04-03";  // day 93

using Names = std::vector<std::string>;

Bytes version(int n) { return bytes_of("the file, version " + std::to_string(n) + std::string(n % 7, '+')); }

class OstridTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Under the address sanitizer the program runs with faketime's library
    // preloaded ahead of the sanitizer's, which it refuses by default.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  }

  ProgramResult ostrid(const Names& args, const std::string& date = kToday) {
    return run_program(ostrid_path(), args, dir.path().string(), date);
  }
  std::string at(const std::string& name) const { return dir / name; }

  TempDir dir;
};

// Whether text is a build stamp as __DATE__ and __TIME__ give it, like
// "Apr  3 2026, 16:25:27".
bool is_build_stamp(const std::string& text) {
  const std::string shape = "Aaa dd dddd, dd:dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    const bool fits = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                      : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                      : shape[i] == 'd' ? ((c >= '0' && c <= '9') || (i == 4 && c == ' '))
                                        : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The usage text after too few arguments; the help alone for --help or -h,
// the version alone for --version or -V. Only as the only argument is any
// of them a request.
TEST_F(OstridTest, UsageTextHelpAndVersion) {
  const std::string too_few =
      "\n Es wurden zu wenig Parameter angegeben.\n"
      " Programm wird mit ERRORLEVEL 1 beendet.\n";
  const std::string usage =
      "\n"
      "   Beispiel: ostrid.exe Datei.Alt Datei.Neu Datei.Dif\n"
      "   In den Parametern koennen Sie auch den Wildcard \"*\" verwenden.\n"
      "   Bei Datei.Alt wird dabei nur die ERSTE gefundene Datei verwendet,\n"
      "   bei Datei.Dif werden die ersten 52 auffindbaren Diff-Dateien in der\n"
      "   richtigen Reihenfolge extrahiert und bei Datei.Neu wird der Wildcard\n"
      "   durch die in der Diff-Datei gespeicherten Tageszahl ersetzt.\n"
      "   ERRLVL: 1=Userfehler, 2=falsches Oldfile, 3=Fehlerhaftes Diff-File\n"
      "           4=Speicher\n"
      "     Compiled: ";
  const std::string help = "HELP";
  struct Case {
    Names args;
    std::string output;  // followed by a build stamp and a line break where it ends in "Compiled: "
    int exit_code;
  };
  const Case cases[] = {
      {{}, kOstridBanner + too_few + usage, 1},
      {{"old"}, kOstridBanner + too_few + usage, 1},
      {{"old", "new"}, kOstridBanner + too_few + usage, 1},
      {{"--help"}, help, 0},
      {{"-h"}, help, 0},
      {{"--version"}, "ostrid " MORVEL_VERSION_STRING "\n", 0},
      {{"-V"}, "ostrid " MORVEL_VERSION_STRING "\n", 0},
      // Among other arguments a request is refused: passed over, it might
      // run a chain that the user only meant to ask about.
      {{"--help", "--version"}, kOstridBanner + "\n Falscher Parameter: --help\n", 1},
      {{"--version", "old"}, kOstridBanner + "\n Falscher Parameter: --version\n", 1},
      {{"-h", "old"}, kOstridBanner + "\n Falscher Parameter: -h\n", 1},
      // A long option ostrid does not have is refused; a letter it does not
      // know is a name, as ever.
      {{"--HELP"}, kOstridBanner + "\n Falscher Parameter: --HELP\n", 1},
      {{"-H"}, kOstridBanner + too_few + usage, 1},
  };
  write_file(at("old"), "old");
  write_file(at("d.dif"), literal_diff(93, bytes_of("old"), bytes_of("new")));
  std::string help_text;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult result = ostrid(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    if (c.output == help) {
      ASSERT_EQ(result.output.rfind(kOstridBanner, 0), 0u);
      if (help_text.empty()) help_text = result.output;
      EXPECT_EQ(result.output, help_text);  // -h as --help
      EXPECT_EQ(result.errors, "");
    } else if (c.output.ends_with("Compiled: ")) {
      ASSERT_EQ(result.output.substr(0, c.output.size()), c.output);
      ASSERT_EQ(result.output.back(), '\n');
      const std::string stamp = result.output.substr(c.output.size(), result.output.size() - c.output.size() - 1);
      EXPECT_TRUE(is_build_stamp(stamp)) << stamp;
      // One line after the reason points at the help.
      EXPECT_EQ(result.errors.substr(result.errors.find("ostrid: too few")),
                "ostrid: too few arguments\nostrid: Alle Optionen und Beispiele zeigt: ostrid --help\n");
    } else {
      EXPECT_EQ(result.output, c.output);
    }
    EXPECT_EQ(dir.entries(), (Names{"d.dif", "old"}));
  }
  // The help tells the names and their forms, what is deleted when, the exit
  // codes, the pipe, and where the manual is.
  for (const char* told : {"-h | --help",
                           "-V | --version",
                           "ALT",
                           "NEU",
                           "DIFF",
                           "\n   -      als DIFF",
                           "Standardeingabe",
                           "geloescht",
                           "52",
                           "_ostrid.tmp",
                           "0 alle Diff-Dateien angewandt",
                           "2 falsche alte Datei",
                           "3 fehlerhafte",
                           "4 zu wenig Speicher",
                           "ssh host cat d.093 | ostrid db.092 db.093 -",
                           "man ostrid",
                           "-kDATEI, --key=DATEI",
                           "-q, --quiet",
                           "-dTAG, --day=TAG",
                           "-rMIB, --reserve=MIB",
                           "--info DIFF...",
                           "--check ALT DIFF...",
                           "ostrid --info 'db-diff.*' -ksite.pub"}) {
    EXPECT_NE(help_text.find(told), std::string::npos) << told;
  }
  std::istringstream lines(help_text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(OstridTest, ChainRunsAcrossTheTurnOfTheYearAndLeavesOnlyTheLastResult) {
  // Made on day 364 of last year, then on days 7 and 93 of this one.
  write_file(at("base"), version(0));
  write_file(at("chg.c"), chain_diff(364, version(0), version(1)));
  write_file(at("chg.a"), chain_diff(7, version(1), version(2)));
  write_file(at("chg.b"), chain_diff(93, version(2), version(3)));
  write_file(at("unrelated"), "x");

  const ProgramResult result = ostrid({"bas?", "data.*", "chg.*"});

  EXPECT_EQ(result.output, kOstridBanner + " CHG.C - OK\n CHG.A - OK\n CHG.B - OK\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"data.093", "unrelated"}));
  EXPECT_EQ(read_file(at("data.093")), version(3));
}

TEST_F(OstridTest, AtMostFiftyTwoDiffsAreAppliedTheRestStayUntouched) {
  write_file(at("old"), version(0));
  for (int i = 1; i <= 53; ++i) {
    write_file(at(format_text("d.%02d", i)), chain_diff(static_cast<std::uint16_t>(i), version(i - 1), version(i)));
  }
  const Bytes last_diff = read_file(at("d.53"));

  const ProgramResult result = ostrid({"old", "new.*", "d.*"});

  std::string expected = kOstridBanner;
  for (int i = 1; i <= 52; ++i) expected += format_text(" D.%02d - OK\n", i);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"d.53", "new.052"}));
  EXPECT_EQ(read_file(at("new.052")), version(52));
  EXPECT_EQ(read_file(at("d.53")), last_diff);
}

TEST_F(OstridTest, NewNameEqualToTheOldNameUpdatesItInPlace) {
  write_file(at("file"), version(0));
  write_file(at("p.1"), chain_diff(90, version(0), version(1)));
  write_file(at("p.2"), chain_diff(91, version(1), version(2)));

  const ProgramResult result = ostrid({"file", "file", "p.*"});

  EXPECT_EQ(result.output, kOstridBanner + " P.1 - OK\n P.2 - OK\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"file"}));
  EXPECT_EQ(read_file(at("file")), version(2));
}

TEST_F(OstridTest, ResultsGoToTheNewNamesDirectory) {
  std::filesystem::create_directories(at("in"));
  std::filesystem::create_directories(at("out"));
  write_file(at("in/old"), version(0));
  write_file(at("in/d.dif"), chain_diff(5, version(0), version(1)));

  const ProgramResult result = ostrid({"in/o*", "out/new.*.bin", "in/*.dif"});

  EXPECT_EQ(result.output, kOstridBanner + " IN/D.DIF - OK\n");
  EXPECT_TRUE(std::filesystem::is_empty(at("in")));
  EXPECT_EQ(read_file(at("out/new.005.bin")), version(1));
}

TEST_F(OstridTest, RunsThatFindNothingToDoChangeNothing) {
  std::filesystem::create_directory(at("sub1"));
  std::filesystem::create_directory(at("sub2"));
  write_file(at("old"), version(0));
  write_file(at("d.dif"), chain_diff(5, version(0), version(1)));
  struct Case {
    Names args;
    std::string output;
  };
  const Case cases[] = {
      {{"old", "new", "nothing*"}, "\n Falscher Parameter: nothing*\n"},
      {{"old", "new", "sub*"}, "\n Diff-Datei(en) nicht gefunden: sub2\n"},
      {{"missing*", "new", "d.dif"}, "\n Auf die Datei 'missing*' kann nicht zugegriffen werden.\n"},
      // A fourth argument is what the shell makes of an unquoted pattern:
      // refused, naming the first surplus one, before anything is applied.
      {{"old", "new", "d.dif", "d.dif"}, "\n Falscher Parameter: d.dif\n"},
      {{"old", "d.dif", "old", "sub1", "sub2"}, "\n Falscher Parameter: sub1\n"},
      {{"old", "new", "d.dif", "--help"}, "\n Falscher Parameter: --help\n"},
      {{"old", "new", std::string(kMaxNameLength + 1, 'd')},
       "\n Falscher Parameter: " + std::string(kMaxNameLength + 1, 'd') + "\n"},
      {{std::string(kMaxNameLength + 1, 'o'), "new", "d.dif"},
       "\n Falscher Parameter: " + std::string(kMaxNameLength + 1, 'o') + "\n"},
      // The temporary file's name in the new name's directory is too long.
      {{"old", std::string(kMaxNameLength - 5, 'n') + "/new", "d.dif"},
       "\n Falscher Parameter: " + std::string(kMaxNameLength - 5, 'n') + "/_ostrid.tmp\n"},
      // The result's name grows by the day's digits past the limit.
      {{"old", std::string(kMaxNameLength - 1, 'n') + "*", "d.dif"},
       "\n Falscher Parameter: " + std::string(kMaxNameLength - 1, 'n') + "005\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.substr(0, 60));
    const ProgramResult result = ostrid(c.args);
    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"d.dif", "old", "sub1", "sub2"}));
  }
}

// A hidden name is no match of a "*" (as in the shell): a temporary diff
// that a killed morvel left beside the diffs is neither applied nor
// deleted, and "." and ".." never take part.
TEST_F(OstridTest, WildcardsPassOverHiddenNamesAndTheDirectorysOwnEntries) {
  std::filesystem::create_directory(at("in"));
  const Bytes cut_short = slice(chain_diff(5, version(0), version(1)), 0, 20);
  struct Case {
    const char* what;
    bool diff_there;
    Names args;
    std::string output;
    int exit_code;
  };
  const Case cases[] = {
      {"beside a diff", true, {"old", "new", "in/*"}, " IN/D.DIF - OK\n", 0},
      {"alone", false, {"old", "new", "in/*"}, "\n Falscher Parameter: in/*\n", 1},
      {"alone, any one character", false, {"old", "new", "in/?*"}, "\n Falscher Parameter: in/?*\n", 1},
      {"named by a pattern with its dot", false, {"old", "new", "in/.m*"}, " IN/.MORVEL-CUT.TMP - BAD CRC!\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir.entries()) std::filesystem::remove_all(at(name));
    std::filesystem::create_directory(at("in"));
    write_file(at("old"), version(0));
    write_file(at("in/.morvel-cut.tmp"), cut_short);
    if (c.diff_there) write_file(at("in/d.dif"), chain_diff(5, version(0), version(1)));

    const ProgramResult result = ostrid(c.args);

    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(read_file(at("in/.morvel-cut.tmp")), cut_short);
    if (c.exit_code == 0) {
      EXPECT_EQ(read_file(at("new")), version(1));
    } else {
      EXPECT_EQ(read_file(at("old")), version(0));
    }
  }
}

TEST_F(OstridTest, ExistingFileOfTheOutputNameStopsTheStepWithItsOldFileKept) {
  write_file(at("old"), version(0));
  write_file(at("result"), "someone else's");
  write_file(at("d.dif"), chain_diff(5, version(0), version(1)));

  const ProgramResult result = ostrid({"old", "result", "d.dif"});

  EXPECT_EQ(result.output, kOstridBanner + " D.DIF - OK\n\n Konnte '_ostrid.tmp' nicht nach 'result' umbenennen.");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(dir.entries(), (Names{"_ostrid.tmp", "d.dif", "old", "result"}));
  EXPECT_EQ(read_file(at("old")), version(0));
  EXPECT_EQ(read_file(at("_ostrid.tmp")), version(1));
  EXPECT_EQ(read_file(at("result")), bytes_of("someone else's"));
}

TEST_F(OstridTest, ExistingResultNameLaterInTheChainKeepsTheResultBeforeIt) {
  write_file(at("data.000"), version(0));
  write_file(at("data.002"), "someone else's");
  write_file(at("d.1"), chain_diff(1, version(0), version(1)));
  write_file(at("d.2"), chain_diff(2, version(1), version(2)));

  const ProgramResult result = ostrid({"data.000", "data.*", "d.*"});

  EXPECT_EQ(result.output,
            kOstridBanner + " D.1 - OK\n D.2 - OK\n\n Konnte '_ostrid.tmp' nicht nach 'data.002' umbenennen.");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(dir.entries(), (Names{"_ostrid.tmp", "d.2", "data.001", "data.002"}));
  EXPECT_EQ(read_file(at("data.001")), version(1));
  EXPECT_EQ(read_file(at("_ostrid.tmp")), version(2));
  EXPECT_EQ(read_file(at("data.002")), bytes_of("someone else's"));
}

TEST_F(OstridTest, NewNameThatIsAHardLinkOfTheOldFileTakesTheResultAndTheOldNameGoes) {
  write_file(at("a"), version(0));
  std::filesystem::create_hard_link(at("a"), at("b"));
  write_file(at("p.1"), chain_diff(90, version(0), version(1)));

  const ProgramResult result = ostrid({"a", "b", "p.*"});

  EXPECT_EQ(result.output, kOstridBanner + " P.1 - OK\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"b"}));
  EXPECT_EQ(read_file(at("b")), version(1));
}

TEST_F(OstridTest, UpdateInPlaceIsRecognisedWhateverTheSpellingOfTheName) {
  struct Case {
    Names args;
    std::string progress;
  };
  const Case cases[] = {
      {{"./file", "file", "p.*"}, " P.1 - OK\n P.2 - OK\n"},
      {{"file", "./file", "./p.*"}, " ./P.1 - OK\n ./P.2 - OK\n"},
      {{"fil?", "file", "p.*"}, " P.1 - OK\n P.2 - OK\n"},
      {{"sub/../file", "file", "p.*"}, " P.1 - OK\n P.2 - OK\n"},
  };
  std::filesystem::create_directory(at("sub"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    write_file(at("file"), version(0));
    write_file(at("p.1"), chain_diff(90, version(0), version(1)));
    write_file(at("p.2"), chain_diff(91, version(1), version(2)));

    const ProgramResult result = ostrid(c.args);

    EXPECT_EQ(result.output, kOstridBanner + c.progress);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(dir.entries(), (Names{"file", "sub"}));
    EXPECT_EQ(read_file(at("file")), version(2));
  }
}

TEST_F(OstridTest, FailedStepKeepsItsOldFileAndTheDiffsStillToCome) {
  write_file(at("old"), version(0));
  write_file(at("d.1"), chain_diff(10, version(0), version(1)));
  write_file(at("d.2"), chain_diff(20, version(5), version(2)));  // made against another file
  write_file(at("d.3"), chain_diff(30, version(2), version(3)));

  const ProgramResult result = ostrid({"old", "new.*", "d.*"});

  EXPECT_EQ(result.output, kOstridBanner + " D.1 - OK\n D.2 - \n Die Datei 'new.010' hat eine falsche Groesse!\n");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(dir.entries(), (Names{"d.2", "d.3", "new.010"}));
  EXPECT_EQ(read_file(at("new.010")), version(1));
}

TEST_F(OstridTest, DamagedDiffsEndWithTheirExitCodes) {
  const Bytes good = chain_diff(5, version(0), version(1));
  struct Case {
    const char* what;
    Bytes diff;
    std::string output;
    int exit_code;
    Names left;
  };
  const Case cases[] = {
      {"diff of 0 bytes", {}, " D - \n Fehlerhafte Diff-Datei: D\n", 3, {"d", "old"}},
      {"truncated", slice(good, 0, good.size() - 1), " D - BAD CRC!\n", 1, {"d", "old"}},
      {"garbled record",
       concat(slice(good, 0, 9), bytes_of("\x07zzzzz")),
       " D - \n Fehlerhafte Diff-Datei: D\n",
       3,
       {"d", "old"}},
      // Too short to hold a day: ordered under day 0, and then refused.
      {"two bytes", {0, 1}, " D - \n Fehlerhafte Diff-Datei: D\n", 3, {"d", "old"}},
      {"header cut inside the old size", slice(good, 0, 6), " D - \n Fehlerhafte Diff-Datei: D\n", 3, {"d", "old"}},
      {"header cut before the block size", slice(good, 0, 8), " D - \n Fehlerhafte Diff-Datei: D\n", 3, {"d", "old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(at("old"), version(0));
    write_file(at("d"), c.diff);
    const ProgramResult result = ostrid({"old", "new", "d"});
    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(dir.entries(), c.left);
    EXPECT_EQ(read_file(at("old")), version(0));
  }
}

// Every failure names its file and the reason on standard error, the
// system's words for a failed call and ours for what ostrid found itself;
// standard output keeps its message as it always was.
TEST_F(OstridTest, EveryFailureWritesItsReasonToStandardError) {
  struct Case {
    Names args;
    std::string message;
    std::string errors;
    int exit_code;
  };
  const Case cases[] = {
      {{"old", "new", "nothing*"},
       "\n Falscher Parameter: nothing*\n",
       "ostrid: nothing*: no such file, or no match\n",
       1},
      {{"missing", "new", "d.dif"},
       "\n Auf die Datei 'missing' kann nicht zugegriffen werden.\n",
       "ostrid: missing: No such file or directory\n",
       1},
      {{"old", "nodir/new", "d.dif"},
       " D.DIF - \n Kann nicht auf die Datei 'nodir/_ostrid.tmp' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n",
       "ostrid: nodir/_ostrid.tmp: No such file or directory\n",
       1},
      {{"short", "new", "d.dif"},
       " D.DIF - \n Die Datei 'short' hat eine falsche Groesse!\n",
       "ostrid: short: not the size of the old file the diff was made against\n",
       2},
      {{"same-size", "new", "d.dif"},
       " D.DIF - BAD CRC!\n",
       "ostrid: d.dif: the rebuilt file does not match the diff (another old file, or a damaged diff)\n",
       1},
      {{"old", "new", "empty.dif"},
       " EMPTY.DIF - \n Fehlerhafte Diff-Datei: EMPTY.DIF\n",
       "ostrid: empty.dif: the diff ends inside its header\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    write_file(at("old"), version(0));
    write_file(at("short"), "short");
    Bytes same_size = version(0);
    same_size[0] ^= 1;
    write_file(at("same-size"), same_size);
    write_file(at("d.dif"), chain_diff(5, version(0), version(1)));
    write_file(at("empty.dif"), "");
    const Names before = dir.entries();

    const ProgramResult result = ostrid(c.args);

    EXPECT_EQ(result.output, kOstridBanner + c.message);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(dir.entries(), before);
  }
}

TEST_F(OstridTest, DiffTooShortForItsDayIsAppliedFirst) {
  write_file(at("old"), version(0));
  write_file(at("a.dif"), chain_diff(1, version(0), version(1)));
  write_file(at("b.dif"), Bytes{0, 1});
  const ProgramResult result = ostrid({"old", "new", "*.dif"});
  EXPECT_EQ(result.output, kOstridBanner + " B.DIF - \n Fehlerhafte Diff-Datei: B.DIF\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(dir.entries(), (Names{"a.dif", "b.dif", "old"}));
}

TEST_F(OstridTest, OrderFollowsTheLocalDateOrTheDayGiven) {
  struct Case {
    const char* date;
    Names options;
    bool this_year;  // both diffs made this year
    std::string output;
  };
  const Case cases[] = {
      {"2026-04-10", {}, false, " X.300 - OK\n X.010 - OK\n"},        // day 100: 300 was last year
      {"2026-12-31", {}, true, " X.010 - OK\n X.300 - OK\n"},         // day 365: both this year
      {"2026-04-10", {"-d365"}, true, " X.010 - OK\n X.300 - OK\n"},  // as on day 365
      {"2026-12-31", {"-D100"}, false, " X.300 - OK\n X.010 - OK\n"},
      {"2026-04-10", {"--day=365", "-d100"}, true, " X.010 - OK\n X.300 - OK\n"},  // the first counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + testing::PrintToString(c.options));
    const bool late = c.this_year;
    write_file(at("old"), version(0));
    write_file(at("x.300"), chain_diff(300, version(late ? 1 : 0), version(late ? 2 : 1)));
    write_file(at("x.010"), chain_diff(10, version(late ? 0 : 1), version(late ? 1 : 2)));
    Names args = {"old", "new", "x.*"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult result = ostrid(args, c.date);
    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(dir.entries(), (Names{"new"}));
    EXPECT_EQ(read_file(at("new")), version(2));
    std::filesystem::remove(at("new"));
  }
  // A day that is none is refused before anything is read.
  write_file(at("old"), version(0));
  for (const char* day : {"-d0", "-d367", "-d", "-d5x", "--day=400", "--day"}) {
    SCOPED_TRACE(day);
    const ProgramResult refused = ostrid({"old", "new", "x.*", day});
    EXPECT_EQ(refused.output, kOstridBanner + "\n Falscher Parameter: " + day + "\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"old"}));
  }
}

// Diffs with check texts (as morvel writes them) are applied along their
// links, whatever the days and the receiver's clock say: here across the
// turn of the year with days from 6 on stamped ahead of the receiver's day
// 5, which the days alone would take for last year's. 52 at most per run;
// the rest wait for the next.
TEST_F(OstridTest, DiffsWithCheckTextsFollowTheirLinksFiftyTwoPerRun) {
  const auto linked_diff = [&](std::uint16_t day, int from, int to) {
    const Bytes old_bytes = version(from), new_bytes = version(to);
    MemorySource old_view(old_bytes), new_view(new_bytes);
    return chain_diff(day, old_bytes, new_bytes,
                      compose_check_text(CheckText{hash_of(old_view), hash_of(new_view), new_bytes.size()}));
  };
  // Days 330 to 365, then 1 to 20: 56 diffs.
  const auto day_of = [](int k) { return static_cast<std::uint16_t>(k <= 36 ? 329 + k : k - 36); };
  for (int k = 1; k <= 56; ++k) write_file(at(format_text("d.%03d", day_of(k))), linked_diff(day_of(k), k - 1, k));
  write_file(at("data.000"), version(0));
  const Names all = dir.entries();

  // Checked first, quietly: nothing on standard output, the same line on
  // what waits on standard error, and nothing changed.
  const ProgramResult checked = ostrid({"--check", "-q", "data.*", "d.*"}, "2026-01-05");
  EXPECT_EQ(checked.output, "");
  EXPECT_EQ(checked.errors,
            "ostrid: Hoechstens 52 Diff-Dateien je Lauf: 4 warten auf den naechsten Lauf, als erste "
            "'d.017'.\n");
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(dir.entries(), all);

  const ProgramResult first = ostrid({"data.*", "data.*", "d.*"}, "2026-01-05");

  std::string steps;
  for (int k = 1; k <= 52; ++k) steps += format_text(" D.%03d - OK\n", day_of(k));
  EXPECT_EQ(first.output, kOstridBanner + steps);
  EXPECT_EQ(first.errors,
            "ostrid: Hoechstens 52 Diff-Dateien je Lauf: 4 warten auf den naechsten Lauf, als erste "
            "'d.017'.\n");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"d.017", "d.018", "d.019", "d.020", "data.016"}));
  EXPECT_EQ(read_file(at("data.016")), version(52));

  const ProgramResult second = ostrid({"data.*", "data.*", "d.*"}, "2026-01-05");
  EXPECT_EQ(second.output, kOstridBanner + " D.017 - OK\n D.018 - OK\n D.019 - OK\n D.020 - OK\n");
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"data.020"}));
  EXPECT_EQ(read_file(at("data.020")), version(56));

  // A link missing: what connects to the old file is applied, the chain
  // stops where it breaks, and the gap is named.
  for (int k = 1; k <= 4; ++k) {
    if (k != 3) write_file(at(format_text("e.%03d", k)), linked_diff(static_cast<std::uint16_t>(k), k - 1, k));
  }
  write_file(at("base.000"), version(0));
  const std::string gap_line =
      "ostrid: Luecke in der Kette: nach Tag 002 fehlt eine Diff-Datei; 'e.004' von Tag 004 wartet auf sie.\n";
  // --check -q stops where the application would, says all after the
  // failure, and the gap on standard error.
  const Names with_gap = dir.entries();
  const ProgramResult gap_checked = ostrid({"--check", "base.*", "e.*", "--quiet"});
  EXPECT_EQ(gap_checked.output, kOstridBanner +
                                    " E.001 - OK\n E.002 - OK\n E.004 - \n Die Datei 'base.002' hat eine falsche "
                                    "Groesse!\n");
  EXPECT_EQ(gap_checked.exit_code, 2);
  EXPECT_NE(gap_checked.errors.find(gap_line), std::string::npos) << gap_checked.errors;
  EXPECT_EQ(dir.entries(), with_gap);

  const ProgramResult gap = ostrid({"base.*", "base.*", "e.*"});
  EXPECT_EQ(gap.output, kOstridBanner +
                            " E.001 - OK\n E.002 - OK\n E.004 - \n Die Datei 'base.002' hat eine falsche "
                            "Groesse!\n");
  EXPECT_EQ(gap.exit_code, 2);
  EXPECT_EQ(gap.errors.rfind("ostrid: Luecke in der Kette: nach Tag 002 fehlt eine Diff-Datei; 'e.004' von Tag 004 "
                             "wartet auf sie.\n",
                             0),
            0u)
      << gap.errors;
  EXPECT_EQ(read_file(at("base.002")), version(2));
  EXPECT_EQ(read_file(at("e.004")), linked_diff(4, 3, 4));
}

// The order of the steps on disk decides what a crash leaves: the rebuilt
// file must be on stable storage before the old file goes, and its new name
// must be made durable. The old file goes after the diff, set aside at the
// temporary name meanwhile: a run stopped in between leaves what shows that
// the step was done.
TEST_F(OstridTest, ResultIsOnStableStorageBeforeTheOldFileGoes) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    std::string old_name, new_name;
    Names calls;
  };
  const Case cases[] = {
      // The old file waits at the temporary name until the diff is gone.
      {"result of its own name",
       "old",
       "new",
       {"sync temp", "rename", "sync dir", "set old aside", "delete diff", "sync dir", "delete old set aside"}},
      {"update in place",
       "./old",
       "old",
       {"sync temp", "swap", "sync dir", "delete diff", "sync dir", "delete old set aside"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(at("trace"));
    write_file(at("old"), version(0));
    write_file(at("d.dif"), chain_diff(5, version(0), version(1)));
    const ProgramResult result =
        run_program("strace",
                    {"-y", "-o", at("trace"), "-e", "trace=fsync,unlink,unlinkat,rename,renameat,renameat2",
                     // The leak checker cannot work under a tracer; the other tests run it.
                     "-E", "ASAN_OPTIONS=detect_leaks=0", ostrid_path(), c.old_name, c.new_name, "d.dif"},
                    dir.path().string());
    const Bytes trace_text = file_exists(at("trace")) ? read_file(at("trace")) : Bytes{};
    if (result.exit_code != 0 && result.output.empty()) GTEST_SKIP() << "tracing is not permitted";
    ASSERT_EQ(result.exit_code, 0) << result.output;
    ASSERT_EQ(read_file(at(c.new_name)), version(1));

    Names calls;
    std::istringstream trace(std::string(trace_text.begin(), trace_text.end()));
    for (std::string line; std::getline(trace, line);) {
      if (line.find("fsync(") == 0) {
        calls.push_back(line.find("_ostrid.tmp>") != std::string::npos ? "sync temp" : "sync dir");
      } else if (line.find("rename") == 0) {
        calls.push_back(line.find("RENAME_EXCHANGE") != std::string::npos             ? "swap"
                        : line.find("\"_ostrid.tmp\", AT_FDCWD") != std::string::npos ? "rename"
                                                                                      : "set old aside");
      } else if (line.find("unlink") == 0) {
        calls.push_back(line.find("\"d.dif\"") != std::string::npos                ? "delete diff"
                        : line.find("\"" + c.old_name + "\"") != std::string::npos ? "delete old"
                        : line.find("\"_ostrid.tmp\"") != std::string::npos        ? "delete old set aside"
                                                                                   : line);
      }
    }
    EXPECT_EQ(calls, c.calls);
    std::filesystem::remove(at(c.new_name));
  }
}

}  // namespace
}  // namespace morvel_core::test
