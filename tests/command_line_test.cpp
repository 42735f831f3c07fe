// Reading the creator's arguments: names, options in either case and any
// position, the first accepted size option, and every refusal.
#include <gtest/gtest.h>

#include "cli/run_failure.h"
#include "command_line.h"
#include "messages.h"

namespace morvel {
namespace {

using Args = std::vector<std::string>;

// One row of the table: the arguments and the whole result expected from them. The rows are
// brace-initialised by position, so a field added or moved here shifts the values in each of them.
struct Accepted {
  Args args;
  std::string old_name, new_name, diff_name;
  bool memory_mode;
  SizeOption size_option;
  std::uint16_t value;  // count or size, whichever the option is
};

TEST(CommandLine, AcceptsNamesAndOptions) {
  // The rows hold the limits that must still pass: sizes 4 and 65532, count 65535. "-N12abc" gives
  // 12, as the number ends at the first character that is no digit, and "-cfoo" counts as "-c".
  const Accepted cases[] = {
      {{"a", "b", "c"}, "a", "b", "c", true, SizeOption::none, 0},
      {{"-c", "a", "b", "c"}, "a", "b", "c", false, SizeOption::none, 0},
      {{"a", "-cfoo", "b", "c"}, "a", "b", "c", false, SizeOption::none, 0},
      {{"a", "b", "c", "-S512"}, "a", "b", "c", true, SizeOption::block_size, 512},
      {{"a", "b", "c", "-s4"}, "a", "b", "c", true, SizeOption::block_size, 4},
      {{"a", "b", "c", "-s65532"}, "a", "b", "c", true, SizeOption::block_size, 65532},
      {{"a", "b", "c", "-N12abc"}, "a", "b", "c", true, SizeOption::block_count, 12},
      {{"a", "b", "c", "-n65535"}, "a", "b", "c", true, SizeOption::block_count, 65535},
      // The first accepted size option settles it; later ones are not looked at.
      {{"a", "b", "c", "-S100", "-N5"}, "a", "b", "c", true, SizeOption::block_size, 100},
      {{"a", "b", "c", "-N5", "-N9"}, "a", "b", "c", true, SizeOption::block_count, 5},
      {{"a", "b", "c", "-N5", "-Sx"}, "a", "b", "c", true, SizeOption::block_count, 5},
      // Unknown letters and a lone "-" are ignored.
      {{"a", "-x", "-", "b", "-old.dat", "c"}, "a", "b", "c", true, SizeOption::none, 0},
      // Options count towards the three arguments; the diff name stays empty.
      {{"a", "b", "-c"}, "a", "b", "", false, SizeOption::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A row that is refused throws out of the loop, so the rows after it are not run.
    const CreatorOptions options = parse_command_line(c.args);
    EXPECT_EQ(options.old_name, c.old_name);
    EXPECT_EQ(options.new_name, c.new_name);
    EXPECT_EQ(options.diff_name, c.diff_name);
    EXPECT_EQ(options.memory_mode, c.memory_mode);
    EXPECT_EQ(options.size_option, c.size_option);
    // Only the number belonging to the chosen option is compared; with SizeOption::none neither
    // is, and the 0 in those rows checks nothing.
    if (c.size_option == SizeOption::block_size) {
      EXPECT_EQ(options.requested_size, c.value);
    } else if (c.size_option == SizeOption::block_count) {
      EXPECT_EQ(options.requested_count, c.value);
    }
  }
}

// Gives the message of the refusal, or "(accepted)" when nothing is thrown, which matches no
// expected message and so fails the caller's comparison.
std::string failure_of(const Args& args) {
  try {
    parse_command_line(args);
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.exit_code, 1);
    return failure.message;
  }
  return "(accepted)";
}

TEST(CommandLine, RefusesBadSizeOptions) {
  // 65536 is one past the largest count accepted above, and the twenty nines exceed even 64 bits,
  // so a conversion that wraps around would show here.
  for (const std::string option : {"-N0", "-N65536", "-Nabc", "-N", "-n99999999999999999999"}) {
    EXPECT_EQ(failure_of({"a", "b", "c", option}), kBadBlockCount) << option;
  }
  // 3 and 65533 lie just outside the accepted sizes 4 and 65532.
  for (const std::string option : {"-S3", "-S65533", "-Sx", "-s"}) {
    EXPECT_EQ(failure_of({"a", "b", "c", option}), kBadBlockSize) << option;
  }
  // A bad size option is refused at once: the valid "-N5" behind it does not make up for it.
  EXPECT_EQ(failure_of({"a", "b", "c", "-Sx", "-N5"}), kBadBlockSize);
}

TEST(CommandLine, FewerThanThreeArgumentsPrintTheUsage) {
  const std::string message = failure_of({"only-one"});
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind(kTooFewArguments, 0), 0u);
  EXPECT_NE(message.find("\n   Beispiel: Morvel.exe Datei.alt Datei.neu Datei.dif [-c] [-nxxxxx/-sxxxxx]\n"),
            std::string::npos);
  EXPECT_NE(message.find("   gefundene Datei verwendet.\n     Kompiliert: "), std::string::npos);
  EXPECT_EQ(message.back(), '\n');
}

TEST(CommandLine, LongNamesAreTakenWholeOrRefusedNeverCut) {
  // 4095 characters is the longest name taken, and one more is refused with the name complete in
  // the message.
  const std::string long_name(4095, 'n');
  EXPECT_EQ(parse_command_line({long_name, "b", "c"}).old_name, long_name);
  const std::string too_long(4096, 'n');
  EXPECT_EQ(failure_of({"a", "b", too_long}), "\n Falscher Parameter: " + too_long + "\n");
}

}  // namespace
}  // namespace morvel
