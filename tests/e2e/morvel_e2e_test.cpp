// The built morvel, run in scratch directories on day 93 (2026-04-03): its
// whole output byte for byte, exit codes, and the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <regex>
#include <sstream>

#include "morvel/version.h"
#include "morvel_core/diff_header.h"
#include "support/test_support.h"

namespace morvel_core::test {

namespace {

constexpr const char* kDay93 = "2026-04-03";
const std::string kBanner =
    "\n morvel - erstellt eine Diff-Datei aus alter und neuer Datei\n Version " MORVEL_VERSION_STRING "\n";

ProgramResult morvel(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(morvel_path(), args, dir.path().string(), kDay93);
}

// The hash of a file as xxhsum -H2 prints it.
std::string xxhsum_h2(const std::string& path) {
  const ProgramResult result = run_program("/usr/bin/xxhsum", {"-H2", path}, "/");
  EXPECT_EQ(result.exit_code, 0) << "xxhsum (Debian package xxhash) is needed";
  return result.output.substr(0, result.output.find(' '));
}

// The elapsed-time line depends on the clock; everything else is fixed.
std::string without_timing(const std::string& output) {
  static const std::regex timing(R"(Verstrichene Zeit: \d+ Minuten und \d+ Sekunden\. \d+ KB/s\.)");
  return std::regex_replace(output, timing, "Verstrichene Zeit: T");
}

TEST(MorvelRun, CompleteRunPrintsEveryLineAndWritesTheDiff) {
  TempDir dir;
  write_file(dir / "old", read_file(fixture_path("example.old")));
  write_file(dir / "new", read_file(fixture_path("example.new")));
  // With -p the diff is byte for byte the one morvel has always written.
  for (const std::string mode : {"", "-c"}) {
    std::vector<std::string> args = {"old", "new", "out.dif", "-s4", "-p"};
    if (!mode.empty()) args.push_back(mode);
    const ProgramResult result = morvel(dir, args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(without_timing(result.output), kBanner +
                                                 "\n Tag des Jahres: 93"
                                                 "\n Blockgroesse: 4\n Anzahl der Bloecke in der alten Datei: 4\n"
                                                 "\n 318 Kilobytes alloziiert.\n"
                                                 "\n Erstelle CRCs der alten Datei...\n"
                                                 " Berechne Unterschiede...\n"
                                                 "\n Verstrichene Zeit: T\n"
                                                 " Groesse der Diff-Datei: 0 KB.\n");
    EXPECT_EQ(read_file(dir / "out.dif"), read_file(fixture_path("example.dif"))) << mode;
  }
}

// Without -p the diff differs only in its text: the check text, holding the
// hashes that xxhsum -H2 prints for the two files and the new file's size.
TEST(MorvelRun, DiffCarriesTheCheckTextOfItsFiles) {
  TempDir dir;
  write_file(dir / "old", read_file(fixture_path("example.old")));
  write_file(dir / "new", read_file(fixture_path("example.new")));
  const std::string check = "XXH128 " + xxhsum_h2(dir / "old") + " " + xxhsum_h2(dir / "new") + " 11";
  for (const std::string mode : {"", "-c"}) {
    std::vector<std::string> args = {"old", "new", "out.dif", "-s4"};
    if (!mode.empty()) args.push_back(mode);
    const ProgramResult result = morvel(dir, args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    Bytes diff = read_file(dir / "out.dif");
    ASSERT_EQ(diff[0], check.size());
    EXPECT_EQ(std::string(diff.begin() + 1, diff.begin() + 1 + diff[0]), check);
    diff.erase(diff.begin() + 1, diff.begin() + 1 + diff[0]);
    diff[0] = 0;
    EXPECT_EQ(diff, read_file(fixture_path("example.dif"))) << mode;
  }
}

TEST(MorvelRun, NamesTakeDayPlaceholdersAndTheFirstMatch) {
  TempDir dir;
  const Bytes old_bytes = random_bytes(5000, 1);
  Bytes new_bytes = old_bytes;
  new_bytes[2500] ^= 0xFF;
  write_file(dir / "data.086", old_bytes);  // seven days back
  write_file(dir / "data.093", new_bytes);  // today
  write_file(dir / "base-a.img", old_bytes);
  write_file(dir / "base-b.img", new_bytes);
  std::filesystem::create_directory(dir.path() / "sub");
  write_file(dir / "sub/.hidden", new_bytes);

  struct Case {
    std::vector<std::string> args;
    std::string diff_name;
  };
  const Case cases[] = {
      {{"data.?07", "data.?00", "patch.?00"}, "patch.093"},
      {{"base-*.img", "data.093", "first.dif"}, "first.dif"},     // base-a.img comes first
      {{"./data.086", "sub/.hid*", "dotted.dif"}, "dotted.dif"},  // relative and hidden names are ordinary
  };
  for (const Case& c : cases) {
    const ProgramResult result = morvel(dir, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_TRUE(file_exists(dir / c.diff_name)) << c.diff_name;
    // The diff is for the old file that was meant: its header holds its size.
    const Bytes diff = read_file(dir / c.diff_name);
    MemorySource source(diff);
    const HeaderRead header = read_diff_header(source);
    ASSERT_TRUE(header.has(HeaderField::block_size));
    EXPECT_EQ(header.header.day, 93);
    EXPECT_EQ(header.header.old_size, 5000u);
  }
}

// -d takes today's place: in the header, in the "?NN" placeholders (counted
// back into last year from day 1) and in the report; the year stays this one.
TEST(MorvelRun, DayOptionTakesTodaysPlaceInTheHeaderAndTheNames) {
  struct Case {
    std::vector<std::string> args;
    std::string old_name, new_name, diff_name;
    std::uint16_t day;
  };
  const Case cases[] = {
      {{"data.?01", "data.?00", "patch.?00", "-d100"}, "data.099", "data.100", "patch.100", 100},
      {{"-D1", "data.?01", "data.?00", "patch.?00"}, "data.365", "data.001", "patch.001", 1},  // 2025 had 365 days
      {{"data.?01", "data.?00", "patch.?00", "-d366", "-d7"}, "data.365", "data.366", "patch.366", 366},
      {{"data.?01", "data.?00", "patch.?00"}, "data.092", "data.093", "patch.093", 93},  // today, day 93
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    const Bytes old_bytes = random_bytes(3000, c.day);
    Bytes new_bytes = old_bytes;
    new_bytes[1000] ^= 0x55;
    write_file(dir / c.old_name, old_bytes);
    write_file(dir / c.new_name, new_bytes);

    const ProgramResult result = morvel(dir, c.args);

    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.rfind(kBanner + "\n Tag des Jahres: " + std::to_string(c.day) + "\n Blockgroesse: ", 0), 0u)
        << result.output;
    const Bytes diff = read_file(dir / c.diff_name);
    MemorySource source(diff);
    const HeaderRead header = read_diff_header(source);
    ASSERT_TRUE(header.has(HeaderField::block_size));
    EXPECT_EQ(header.header.day, c.day);
    EXPECT_EQ(header.header.old_size, 3000u);
  }
}

struct Failure {
  const char* name;
  std::vector<std::string> args;
  std::string output_after_banner;  // exactly, or the start of it when it ends in "..."
  std::string reason;               // the line on standard error, after "morvel: "
};

// Whatever fails, the directory is left as it was: no diff, no temporary
// file, and an earlier diff of the name untouched.
TEST(MorvelRun, FailuresPrintTheirMessageAndLeaveTheFilesAsTheyWere) {
  const std::string day = "\n Tag des Jahres: 93";
  const std::string too_few = "\n Es wurden zu wenig Parameter angegeben!\n Programm bricht mit ERRORLEVEL 1 ab.\n...";
  const Failure failures[] = {
      {"no names", {}, too_few, "too few arguments\nmorvel: Alle Optionen und Beispiele zeigt: morvel --help"},
      // Long names take their values after "=", with the same checks; a
      // long option that morvel does not have is refused, not passed over.
      {"bad count, long name",
       {"big", "big", "x.dif", "--blocks=0"},
       "\n Angegebene Anzahl von Bloecken ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "--blocks=0: not a block count from 1 to 65535"},
      {"day without its value, long name",
       {"big", "big", "x.dif", "--day"},
       "\n Angegebener Tag des Jahres ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "--day: not a day number from 1 to 366"},
      {"unknown long option",
       {"big", "big", "x.dif", "--level=19"},
       "\n Falscher Parameter: --level=19\n",
       "--level=19: no such option (morvel --help lists them)"},
      {"value to an option that takes none",
       {"big", "big", "x.dif", "--plain=yes"},
       "\n Falscher Parameter: --plain=yes\n",
       "--plain=yes: no such option (morvel --help lists them)"},
      // A value apart from its option is refused as ever, and explained.
      {"level apart from -z",
       {"big", "big", "x.dif", "-z", "19"},
       "\n Falscher Parameter: 19\n",
       "19: a fourth name (quote names with * or ?, or the shell expands them)\n"
       "morvel: Hinweis: Der Wert gehoert ohne Leerzeichen an die Option: '-z19', nicht '-z 19'."},
      {"key file apart from -k",
       {"big", "big", "x.dif", "-k", "site.key"},
       "\n Falscher Parameter: -k\n",
       "-k: no key file named\n"
       "morvel: Hinweis: Der Wert gehoert ohne Leerzeichen an die Option: '-ksite.key', nicht '-k site.key'."},
      {"day apart from --day",
       {"big", "big", "--day", "93", "x.dif"},
       "\n Angegebener Tag des Jahres ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "--day: not a day number from 1 to 366\n"
       "morvel: Hinweis: Der Wert gehoert ohne Leerzeichen an die Option: '--day=93', nicht '--day 93'."},
      {"bad count",
       {"big", "big", "x.dif", "-N0"},
       "\n Angegebene Anzahl von Bloecken ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-N0: not a block count from 1 to 65535"},
      {"bad size",
       {"big", "big", "x.dif", "-s3"},
       "\n Angegebene Blockgroesse ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-s3: not a block size from 4 to 65532"},
      {"compression level 0",
       {"big", "big", "x.dif", "-z0"},
       "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-z0: not a compression level from 1 to 19"},
      {"compression level 20",
       {"big", "big", "x.dif", "-Z20"},
       "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-Z20: not a compression level from 1 to 19"},
      {"compression level without digits",
       {"big", "big", "x.dif", "-zfast"},
       "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-zfast: not a compression level from 1 to 19"},
      {"day 0",
       {"big", "big", "x.dif", "-d0"},
       "\n Angegebener Tag des Jahres ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-d0: not a day number from 1 to 366"},
      {"day 367",
       {"-D367", "big", "big", "x.dif"},
       "\n Angegebener Tag des Jahres ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-D367: not a day number from 1 to 366"},
      {"day without digits",
       {"big", "big", "x.dif", "-dx"},
       "\n Angegebener Tag des Jahres ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-dx: not a day number from 1 to 366"},
      {"compression level with letters after it",
       {"big", "big", "x.dif", "-z3x"},
       "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-z3x: not a compression level from 1 to 19"},
      // A fourth name is what the shell makes of an unquoted pattern; the
      // first one is named, and the arguments are read left to right.
      {"four names",
       {"big", "small8", "x.dif", "tiny5"},
       "\n Falscher Parameter: tiny5\n",
       "tiny5: a fourth name (quote names with * or ?, or the shell expands them)"},
      {"six names",
       {"big", "small7", "small8", "tiny5", "x.dif", "sub"},
       "\n Falscher Parameter: tiny5\n",
       "tiny5: a fourth name (quote names with * or ?, or the shell expands them)"},
      {"fourth name among options",
       {"-c", "big", "-s8", "small8", "x.dif", "-p", "big", "-z"},
       "\n Falscher Parameter: big\n",
       "big: a fourth name (quote names with * or ?, or the shell expands them)"},
      {"fourth name before a bad option",
       {"big", "big", "x.dif", "big", "-N0"},
       "\n Falscher Parameter: big\n",
       "big: a fourth name (quote names with * or ?, or the shell expands them)"},
      {"bad option before a fourth name",
       {"big", "big", "x.dif", "-N0", "big"},
       "\n Angegebene Anzahl von Bloecken ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "-N0: not a block count from 1 to 65535"},
      {"old missing",
       {"gone.?00", "big", "x.dif"},
       "\n Falscher Parameter: gone.093\n",
       "gone.093: no such file, or no match"},
      {"old from standard input",
       {"-", "big", "x.dif"},
       "\n Falscher Parameter: -\n",
       "-: only the diff can be a stream"},
      {"new missing", {"big", "gone", "x.dif"}, "\n Falscher Parameter: gone\n", "gone: no such file, or no match"},
      {"dot entry", {".", "big", "x.dif"}, "\n Falscher Parameter: .\n", ".: a directory's own entry"},
      {"dot-dot entry",
       {"sub/..", "big", "x.dif"},
       "\n Falscher Parameter: sub/..\n",
       "sub/..: a directory's own entry"},
      {"new is a directory",
       {"big", "sub", "x.dif"},
       day + "\n Die Datei 'sub' kann nicht geoeffnet werden.\n",
       "sub: Is a directory"},
      {"empty diff name",
       {"big", "big", "-c"},
       day + "\n Die Datei '' kann nicht erstellt werden.\n",
       ": No such file or directory"},
      {"diff in a missing directory",
       {"big", "big", "nodir/x.dif"},
       day + "\n Die Datei 'nodir/x.dif' kann nicht erstellt werden.\n",
       "nodir/x.dif: No such file or directory"},
      {"diff named as a directory",
       {"big", "big", "sub"},
       day + "\n Die Datei 'sub' kann nicht erstellt werden.\n",
       "sub: Is a directory"},
      {"diff name ending in a slash",
       {"big", "big", "x.dif/"},
       day + "\n Die Datei 'x.dif/' kann nicht erstellt werden.\n",
       "x.dif/: Is a directory"},
      {"diff would overwrite the old file",
       {"big", "small8", "big"},
       day + "\n Die Datei 'big' kann nicht erstellt werden.\n",
       "big: is the old or the new file"},
      {"old too small",
       {"tiny5", "big", "x.dif"},
       day + "\n Die alte Datei muss mindestens 8 Byte gross sein!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "tiny5: the old file has fewer than 8 bytes"},
      {"new too small",
       {"big", "small7", "x.dif"},
       day + "\n Die neue Datei muss mindestens 8 Byte gross sein!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "small7: the new file has fewer than 8 bytes"},
      {"old too large",
       {"huge", "big", "x.dif"},
       day + "\n Die Datei 'huge' ist zu gross fuer eine Diff-Datei ohne -z!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "huge: the file has 2 GiB (2^31 bytes) or more, beyond a plain diff (-z makes a diff of any size)"},
      {"new too large",
       {"big", "huge", "x.dif"},
       day + "\n Die Datei 'huge' ist zu gross fuer eine Diff-Datei ohne -z!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "huge: the file has 2 GiB (2^31 bytes) or more, beyond a plain diff (-z makes a diff of any size)"},
      // -p asks for the plain form, compressed or not.
      {"old too large for -z -p",
       {"huge", "big", "x.dif", "-z", "-p"},
       day + "\n Die Datei 'huge' ist zu gross fuer eine Diff-Datei ohne -z!\n Programm bricht mit ERRORLEVEL 1 ab.\n",
       "huge: the file has 2 GiB (2^31 bytes) or more, beyond a plain diff (-z makes a diff of any size)"},
  };
  const Bytes earlier_diff = bytes_of("an earlier diff of the name");
  for (const Failure& f : failures) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (earlier ? ", earlier diff" : ""));
      TempDir dir;
      const Bytes big = random_bytes(1000, 3);
      write_file(dir / "big", big);
      write_file(dir / "tiny5", "12345");
      write_file(dir / "small7", "1234567");
      write_file(dir / "small8", "12345678");
      std::filesystem::create_directory(dir.path() / "sub");
      write_file(dir / "huge", "");
      std::filesystem::resize_file(dir / "huge", std::uintmax_t{1} << 31);  // sparse
      if (earlier) write_file(dir / "x.dif", earlier_diff);
      const std::vector<std::string> before = dir.entries();

      const ProgramResult result = morvel(dir, f.args);

      EXPECT_EQ(result.exit_code, 1);
      ASSERT_EQ(result.output.rfind(kBanner, 0), 0u) << result.output;
      const std::string rest = result.output.substr(kBanner.size());
      const std::string expected = f.output_after_banner;
      if (expected.size() > 3 && expected.substr(expected.size() - 3) == "...") {
        EXPECT_EQ(rest.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << rest;
      } else {
        EXPECT_EQ(rest, expected);
      }
      EXPECT_EQ(result.errors, "morvel: " + f.reason + "\n");
      EXPECT_EQ(dir.entries(), before);
      EXPECT_EQ(read_file(dir / "big"), big);
      if (earlier) {
        EXPECT_EQ(read_file(dir / "x.dif"), earlier_diff);
      }
    }
  }
}

// A link planted at the diff's name, as in a shared directory where names
// are predictable, is replaced by the diff; what it leads to is never
// written, not even created.
TEST(MorvelRun, LinkAtTheDiffNameIsReplacedNeverWrittenThrough) {
  TempDir dir;
  write_file(dir / "old", read_file(fixture_path("example.old")));
  write_file(dir / "new", read_file(fixture_path("example.new")));
  const Bytes victim = bytes_of("a file the link leads to");
  struct Case {
    const char* what;
    std::string target;
    bool target_exists;
  };
  const Case cases[] = {
      {"link to a file", dir / "victim", true},
      {"dangling link", dir / "would-be-created", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.target_exists) write_file(c.target, victim);
    std::filesystem::remove(dir / "x.dif");
    std::filesystem::create_symlink(c.target, dir / "x.dif");

    const ProgramResult result = morvel(dir, {"old", "new", "x.dif", "-s4", "-p"});

    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(std::filesystem::symlink_status(dir / "x.dif").type(), std::filesystem::file_type::regular);
    EXPECT_EQ(read_file(dir / "x.dif"), read_file(fixture_path("example.dif")));
    if (c.target_exists) {
      EXPECT_EQ(read_file(c.target), victim);
    } else {
      EXPECT_FALSE(file_exists(c.target));
    }
  }
}

// A new diff is readable by those who could read the diff it replaces, and
// by no one else; without one (or through a link) it gets the default mode.
TEST(MorvelRun, DiffKeepsThePermissionsOfTheDiffItReplaces) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto default_mode = static_cast<std::filesystem::perms>(0666 & ~mask);
  using std::filesystem::perms;
  struct Case {
    const char* what;
    std::optional<perms> earlier;  // the earlier diff's mode; nothing: no earlier diff
    bool through_link;             // the earlier diff is reached through a link at the name
    perms expected;
  };
  const Case cases[] = {
      {"no earlier diff", std::nullopt, false, default_mode},
      {"owner only", perms::owner_read | perms::owner_write, false, perms::owner_read | perms::owner_write},
      {"group may read", static_cast<perms>(0640), false, static_cast<perms>(0640)},
      {"set-user-ID is not taken over", static_cast<perms>(04750), false, static_cast<perms>(0750)},
      {"link to a file of its own mode", perms::owner_read | perms::owner_write, true, default_mode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "old", read_file(fixture_path("example.old")));
    write_file(dir / "new", read_file(fixture_path("example.new")));
    if (c.earlier) {
      const std::string earlier = c.through_link ? dir / "elsewhere" : dir / "x.dif";
      write_file(earlier, "earlier diff");
      std::filesystem::permissions(earlier, *c.earlier);
      if (c.through_link) std::filesystem::create_symlink(earlier, dir / "x.dif");
    }

    const ProgramResult result = morvel(dir, {"old", "new", "x.dif"});

    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(std::filesystem::symlink_status(dir / "x.dif").permissions(), c.expected);
  }
}

// The usage text after too few arguments; the help alone for --help or -h,
// the version alone for --version or -V. Only as the only argument is any
// of them a request.
TEST(MorvelRun, UsageTextHelpAndVersion) {
  const std::string too_few = "\n Es wurden zu wenig Parameter angegeben!\n Programm bricht mit ERRORLEVEL 1 ab.\n";
  const std::string usage = "\n   Beispiel: Morvel.exe Datei.alt Datei.neu Datei.dif [-c] [-nxxxxx/-sxxxxx]\n";
  enum Kind { kUsage, kHelp, kVersion };
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    std::string warnings = {};  // on standard error before the reason
  };
  const std::string alone = "gilt nur allein und wird ignoriert.\n";
  const Case cases[] = {
      {{"a"}, kUsage},
      {{"a", "-c"}, kUsage},
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"--version"}, kVersion},
      {{"-V"}, kVersion},
      // Requests are spelt as they are; -H is no letter morvel knows.
      {{"-H"}, kUsage, "morvel: Warnung: Unbekannte Option '-H' wird ignoriert.\n"},
      {{"--help", "--version"},
       kUsage,
       "morvel: Warnung: Option '--help' " + alone + "morvel: Warnung: Option '--version' " + alone},
      {{"--version", "a"}, kUsage, "morvel: Warnung: Option '--version' " + alone},
      {{"-h", "a"}, kUsage, "morvel: Warnung: Option '-h' " + alone},
  };
  static const std::regex compiled(
      R"(\n   gefundene Datei verwendet\.\n     Kompiliert: [A-Z][a-z]{2} [ \d]\d \d{4}, \d\d:\d\d:\d\d\n$)");
  std::string help;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    const ProgramResult result = morvel(dir, c.args);
    switch (c.kind) {
      case kUsage:
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.output.rfind(kBanner + too_few + usage, 0), 0u) << result.output;
        EXPECT_TRUE(std::regex_search(result.output, compiled)) << result.output;
        // One line after the reason points at the help.
        EXPECT_EQ(result.errors,
                  c.warnings + "morvel: too few arguments\nmorvel: Alle Optionen und Beispiele zeigt: morvel --help\n");
        break;
      case kHelp:
        EXPECT_EQ(result.exit_code, 0);
        ASSERT_EQ(result.output.rfind(kBanner, 0), 0u) << result.output;
        if (help.empty()) help = result.output;
        EXPECT_EQ(result.output, help);  // -h as --help
        EXPECT_EQ(result.errors, "");
        break;
      case kVersion:
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, "morvel " MORVEL_VERSION_STRING "\n");
        break;
    }
    EXPECT_TRUE(dir.entries().empty());
  }
  // The help tells every option, the forms of names, the exit codes, and
  // where the manual is; it is no longer the usage text.
  for (const char* told :
       {"-z[STUFE], --zstd[=STUFE]", "-p, --plain", "-nANZAHL, --blocks=ANZAHL", "-sGROESSE, --block-size=GROESSE",
        "-dTAG, --day=TAG", "-kDATEI, --key=DATEI", "-q, --quiet", "-c, --disk", "-h | --help", "-V | --version", "?NN",
        "* und ?", "\n   -          als DIFF", "Standardausgabe", "Rueckgabewert",
        "0 Diff-Datei geschrieben, 1 jeder Fehler", "| ssh host", "man morvel"}) {
    EXPECT_NE(help.find(told), std::string::npos) << told;
  }
  EXPECT_EQ(help.find("Morvel.exe"), std::string::npos);
  EXPECT_EQ(help.find("reduziert den Speicherverbrauch"), std::string::npos);
  // Files of any size with -z: the plain form alone is bound to 2 GiB.
  EXPECT_NE(help.find("ohne -z\n kleiner als 2 GiB, mit -z beliebig gross"), std::string::npos);
  // No line wider than a terminal.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace morvel_core::test
