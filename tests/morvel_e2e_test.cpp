// The built morvel, run in scratch directories on day 93 (2026-04-03): its
// whole output byte for byte, exit codes, and the files it leaves.
#include <gtest/gtest.h>

#include <regex>

#include "morvel/diff_header.h"
#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel::test {
namespace {

// 31 + 28 + 31 days precede April in 2026, so its third day is day 93.
constexpr const char* kDay93 = "2026-04-03";
// The version macro is joined to its neighbours as adjacent literals, so it must itself be a
// string literal.
const std::string kBanner = "\n morvel - erstellt eine Diff-Datei aus alter und neuer Datei\n Version " MORVEL_VERSION_STRING "\n";

// The scratch directory is the working directory, so tests pass bare file names and messages
// repeat them without a path that changes from run to run.
ProgramResult morvel(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(morvel_path(), args, dir.path().string(), kDay93);
}

// The hash of a file as xxhsum -H2 prints it.
std::string xxhsum_h2(const std::string& path) {
  const ProgramResult result = run_program("/usr/bin/xxhsum", {"-H2", path}, "/");
  EXPECT_EQ(result.exit_code, 0) << "xxhsum (Debian package xxhash) is needed";
  // The hash is the text before the first space; the file name after it is dropped.
  return result.output.substr(0, result.output.find(' '));
}

// The elapsed-time line depends on the clock; everything else is fixed.
std::string without_timing(const std::string& output) {
  // Static, so the pattern is compiled once. It covers the line up to its last full stop, which is
  // why the expected text has no full stop after the T.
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
    // An empty mode must add nothing, since an empty string would reach the program as an argument
    // of its own.
    if (!mode.empty()) args.push_back(mode);
    const ProgramResult result = morvel(dir, args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(without_timing(result.output),
              kBanner +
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
  // The text is 7 + 32 + 1 + 32 + 3 = 75 characters, with 32 hex digits to each 128-bit hash, so
  // its length fits the single byte that leads the diff.
  const std::string check = "XXH128 " + xxhsum_h2(dir / "old") + " " + xxhsum_h2(dir / "new") + " 11";
  for (const std::string mode : {"", "-c"}) {
    std::vector<std::string> args = {"old", "new", "out.dif", "-s4"};
    if (!mode.empty()) args.push_back(mode);
    const ProgramResult result = morvel(dir, args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    Bytes diff = read_file(dir / "out.dif");
    // A wrong length ends the test here, because the lines below use this byte to find the end of
    // the text.
    ASSERT_EQ(diff[0], check.size());
    EXPECT_EQ(std::string(diff.begin() + 1, diff.begin() + 1 + diff[0]), check);
    // Erase first, then clear the length, because the erase still reads it. What is left must
    // equal the diff written with -p, which has no text.
    diff.erase(diff.begin() + 1, diff.begin() + 1 + diff[0]);
    diff[0] = 0;
    EXPECT_EQ(diff, read_file(fixture_path("example.dif"))) << mode;
  }
}

TEST(MorvelRun, NamesTakeDayPlaceholdersAndTheFirstMatch) {
  TempDir dir;
  const Bytes old_bytes = random_bytes(5000, 1);
  Bytes new_bytes = old_bytes;
  // One changed byte is enough to make the files differ while both stay at 5000 bytes.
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
  // The digits after the question mark count days back from today: ?07 becomes 93 - 7 = 086 and
  // ?00 becomes 093, in the diff's name as well as in the inputs.
  const Case cases[] = {
      {{"data.?07", "data.?00", "patch.?00"}, "patch.093"},
      {{"base-*.img", "data.093", "first.dif"}, "first.dif"},  // base-a.img comes first
      {{"./data.086", "sub/.hid*", "dotted.dif"}, "dotted.dif"},  // relative and hidden names are ordinary
  };
  for (const Case& c : cases) {
    const ProgramResult result = morvel(dir, c.args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Without the file there is no header to read, so this stops the test instead of only noting
    // the failure.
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

struct Failure {
  const char* name;
  std::vector<std::string> args;
  std::string output_after_banner;  // exactly, or the start of it when it ends in "..."
  // Names only what the run adds to the six entries each case starts with; the loop below also
  // requires these files to be empty.
  std::vector<std::string> files_after;
};

TEST(MorvelRun, FailuresPrintTheirMessageAndLeaveTheFilesAsTheyWere) {
  // Cases that expect this line fail after the parameters were accepted, while opening files or
  // checking sizes. Those without it fail on an option or a name before that.
  const std::string day = "\n Tag des Jahres: 93";
  // A file below 8 bytes is noticed only once the diff has been created, so those two cases leave
  // an empty x.dif. One above the size limit is refused earlier and leaves none.
  const Failure failures[] = {
      {"no names", {}, "\n Es wurden zu wenig Parameter angegeben!\n Programm bricht mit ERRORLEVEL 1 ab.\n...", {}},
      {"bad count", {"big", "big", "x.dif", "-N0"}, "\n Angegebene Anzahl von Bloecken ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
      {"bad size", {"big", "big", "x.dif", "-s3"}, "\n Angegebene Blockgroesse ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
      {"compression level 0", {"big", "big", "x.dif", "-z0"}, "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
      {"compression level 20", {"big", "big", "x.dif", "-Z20"}, "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
      {"compression level without digits", {"big", "big", "x.dif", "-zfast"}, "\n Angegebene Kompressionsstufe ist falsch!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
      {"old missing", {"gone.?00", "big", "x.dif"}, "\n Falscher Parameter: gone.093\n", {}},
      {"new missing", {"big", "gone", "x.dif"}, "\n Falscher Parameter: gone\n", {}},
      {"dot entry", {".", "big", "x.dif"}, "\n Falscher Parameter: .\n", {}},
      {"dot-dot entry", {"sub/..", "big", "x.dif"}, "\n Falscher Parameter: sub/..\n", {}},
      {"new is a directory", {"big", "sub", "x.dif"}, day + "\n Die Datei 'sub' kann nicht geoeffnet werden.\n", {}},
      {"empty diff name", {"big", "big", "-c"}, day + "\n Die Datei '' kann nicht erstellt werden.\n", {}},
      {"diff in a missing directory", {"big", "big", "nodir/x.dif"}, day + "\n Die Datei 'nodir/x.dif' kann nicht erstellt werden.\n", {}},
      {"diff would overwrite the old file", {"big", "small8", "big"}, day + "\n Die Datei 'big' kann nicht erstellt werden.\n", {}},
      {"old too small", {"tiny5", "big", "x.dif"}, day + "\n Die alte Datei muss mindestens 8 Byte gross sein!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {"x.dif"}},
      {"new too small", {"big", "small7", "x.dif"}, day + "\n Die neue Datei muss mindestens 8 Byte gross sein!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {"x.dif"}},
      {"old too large", {"huge", "big", "x.dif"}, day + "\n Die Datei 'huge' ist zu gross!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
      {"new too large", {"big", "huge", "x.dif"}, day + "\n Die Datei 'huge' ist zu gross!\n Programm bricht mit ERRORLEVEL 1 ab.\n", {}},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    // Each case gets a new directory, so a diff left by one can't show up in the listing of the
    // next.
    TempDir dir;
    const Bytes big = random_bytes(1000, 3);
    write_file(dir / "big", big);
    write_file(dir / "tiny5", "12345");
    write_file(dir / "small7", "1234567");
    write_file(dir / "small8", "12345678");
    std::filesystem::create_directory(dir.path() / "sub");
    write_file(dir / "huge", "");
    // 2^31 bytes is one more than a signed 32-bit size can hold. The shift is done in a wide type
    // because 1 << 31 would not fit an int, and resizing needs the empty file written above.
    std::filesystem::resize_file(dir / "huge", std::uintmax_t{1} << 31);  // sparse
    const ProgramResult result = morvel(dir, f.args);
    EXPECT_EQ(result.exit_code, 1);
    // The banner has to be there before it is cut off: substr throws if the output is shorter than
    // the starting position.
    ASSERT_EQ(result.output.rfind(kBanner, 0), 0u) << result.output;
    const std::string rest = result.output.substr(kBanner.size());
    const std::string expected = f.output_after_banner;
    // The length test comes first because size() - 3 is unsigned and would wrap around for a
    // shorter text.
    if (expected.size() > 3 && expected.substr(expected.size() - 3) == "...") {
      EXPECT_EQ(rest.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << rest;
    } else {
      EXPECT_EQ(rest, expected);
    }
    std::vector<std::string> expected_files = {"big", "huge", "small7", "small8", "sub", "tiny5"};
    expected_files.insert(expected_files.end(), f.files_after.begin(), f.files_after.end());
    // The listing is compared element by element, so the added names must be sorted in among the
    // others.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(dir.entries(), expected_files);
    // Matters most where the diff's name is that of the old file: the refusal must come before
    // anything is written to it.
    EXPECT_EQ(read_file(dir / "big"), big);
    for (const std::string& left : f.files_after) EXPECT_EQ(read_file(dir / left).size(), 0u) << left;
  }
}

TEST(MorvelRun, UsageTextWithBuildDate) {
  TempDir dir;
  // One name is too few, which brings up the usage text.
  const ProgramResult result = morvel(dir, {"a"});
  EXPECT_EQ(result.exit_code, 1);
  // The build date changes with each build, so only its shape is checked. A one-digit day is
  // padded with a space, as in "Apr  3 2026", hence the space or digit before the last digit.
  static const std::regex compiled(R"(\n     Kompiliert: [A-Z][a-z]{2} [ \d]\d \d{4}, \d\d:\d\d:\d\d\n$)");
  EXPECT_TRUE(std::regex_search(result.output, compiled)) << result.output;
  EXPECT_NE(result.output.find("   Der Wildcard \"*\" kann fuer veraenderliche Zeichenfolgen im Dateinamen\n"),
            std::string::npos);
}

}  // namespace
}  // namespace morvel::test
