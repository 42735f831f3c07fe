// Reading the creator's arguments: names, options in either case and any
// position, the first accepted size option, and every refusal.
#include <gtest/gtest.h>

#include "cli/run_failure.h"
#include "command_line.h"
#include "creator_messages.h"

namespace morvel_core {

using namespace morvel_core::cli;
namespace {

using Args = std::vector<std::string>;

struct Accepted {
  Args args;
  std::string old_name, new_name, diff_name;
  bool memory_mode;
  SizeOption size_option;
  std::uint16_t value;  // count or size, whichever the option is
};

TEST(CommandLine, AcceptsNamesAndOptions) {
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
      // Unknown letters are ignored; a lone "-" is a name (standard output).
      {{"a", "-x", "b", "-old.dat", "-"}, "a", "b", "-", true, SizeOption::none, 0},
      {{"-", "-", "-"}, "-", "-", "-", true, SizeOption::none, 0},
      // Options count towards the three arguments; the diff name stays empty.
      {{"a", "b", "-c"}, "a", "b", "", false, SizeOption::none, 0},
      // Long names, their values after "="; the first size option counts
      // whichever name it has.
      {{"a", "b", "c", "--disk", "--block-size=512", "-n5"}, "a", "b", "c", false, SizeOption::block_size, 512},
      {{"--blocks=65535", "a", "b", "c"}, "a", "b", "c", true, SizeOption::block_count, 65535},
      // After "--" every argument is a name, "--" itself none.
      {{"--", "-old", "-new", "-d.dif"}, "-old", "-new", "-d.dif", true, SizeOption::none, 0},
      {{"-c", "--", "a", "--", "-s4"}, "a", "--", "-s4", false, SizeOption::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CreatorOptions options = parse_command_line(c.args);
    EXPECT_EQ(options.old_name, c.old_name);
    EXPECT_EQ(options.new_name, c.new_name);
    EXPECT_EQ(options.diff_name, c.diff_name);
    EXPECT_EQ(options.memory_mode, c.memory_mode);
    EXPECT_EQ(options.size_option, c.size_option);
    if (c.size_option == SizeOption::block_size) {
      EXPECT_EQ(options.requested_size, c.value);
    } else if (c.size_option == SizeOption::block_count) {
      EXPECT_EQ(options.requested_count, c.value);
    }
  }
}

RunFailure failure_of(const Args& args) {
  try {
    parse_command_line(args);
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.exit_code, 1);
    return failure;
  }
  return {0, "(accepted)", ""};
}

// The first valid -d counts, as the first -n, -s or -z does.
TEST(CommandLine, DayOptionTakesTheFirstValidDay) {
  const std::pair<Args, std::uint16_t> cases[] = {
      {{"a", "b", "c"}, 0},
      {{"a", "b", "c", "-d1"}, 1},
      {{"-D366", "a", "b", "c"}, 366},
      {{"a", "b", "c", "-d093x"}, 93},
      {{"a", "b", "c", "-d5", "-d9"}, 5},
      {{"a", "b", "c", "-d5", "-d0"}, 5},
  };
  for (const auto& [args, day] : cases) EXPECT_EQ(parse_command_line(args).day, day) << testing::PrintToString(args);
}

// Each bad value has its message, and a reason line naming the argument.
TEST(CommandLine, RefusesBadOptionValues) {
  struct Case {
    std::string option;
    const char* message;
    std::string reason;
  };
  const Case cases[] = {
      {"-N0", kBadBlockCount, "-N0: not a block count from 1 to 65535"},
      {"-N65536", kBadBlockCount, "-N65536: not a block count from 1 to 65535"},
      {"-Nabc", kBadBlockCount, "-Nabc: not a block count from 1 to 65535"},
      {"-N", kBadBlockCount, "-N: not a block count from 1 to 65535"},
      {"-n99999999999999999999", kBadBlockCount, "-n99999999999999999999: not a block count from 1 to 65535"},
      {"-S3", kBadBlockSize, "-S3: not a block size from 4 to 65532"},
      {"-S65533", kBadBlockSize, "-S65533: not a block size from 4 to 65532"},
      {"-Sx", kBadBlockSize, "-Sx: not a block size from 4 to 65532"},
      {"-s", kBadBlockSize, "-s: not a block size from 4 to 65532"},
      {"-z20", kBadCompressionLevel, "-z20: not a compression level from 1 to 19"},
      {"-d0", kBadDay, "-d0: not a day number from 1 to 366"},
      {"-D367", kBadDay, "-D367: not a day number from 1 to 366"},
      {"-dx", kBadDay, "-dx: not a day number from 1 to 366"},
      {"-d", kBadDay, "-d: not a day number from 1 to 366"},
  };
  for (const Case& c : cases) {
    const RunFailure failure = failure_of({"a", "b", "c", c.option});
    EXPECT_EQ(failure.message, c.message) << c.option;
    EXPECT_EQ(failure.reason, c.reason);
  }
  EXPECT_EQ(failure_of({"a", "b", "c", "-Sx", "-N5"}).message, kBadBlockSize);
}

// Every option that takes a value takes it after its long name's "=", and
// -q and --quiet ask for quiet.
TEST(CommandLine, LongNamesTakeTheirValuesAfterTheirEqualsSign) {
  const CreatorOptions options = parse_command_line({"a", "b", "c", "--zstd=19", "--day=7", "--key=s.key", "--quiet"});
  EXPECT_EQ(options.compression_level, 19);
  EXPECT_TRUE(parse_command_line({"a", "b", "c", "--plain"}).no_check_text);
  EXPECT_EQ(options.day, 7);
  EXPECT_EQ(options.key_file, "s.key");
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(parse_command_line({"a", "b", "c", "--zstd"}).compression_level, kDefaultCompressionLevel);
  EXPECT_TRUE(quiet_requested({"a", "-Q", "b", "c"}));
  EXPECT_FALSE(quiet_requested({"a", "b", "c", "--", "-q"}));
  EXPECT_EQ(failure_of({"a", "b", "c", "--zstd=20"}).message, kBadCompressionLevel);
  EXPECT_EQ(failure_of({"a", "b", "c", "--key="}).reason, "--key=: no key file named");
}

TEST(CommandLine, FewerThanThreeArgumentsPrintTheUsage) {
  const std::string message = failure_of({"only-one"}).message;
  EXPECT_EQ(message.rfind(kTooFewArguments, 0), 0u);
  EXPECT_NE(message.find("\n   Beispiel: Morvel.exe Datei.alt Datei.neu Datei.dif [-c] [-nxxxxx/-sxxxxx]\n"),
            std::string::npos);
  EXPECT_NE(message.find("   gefundene Datei verwendet.\n     Kompiliert: "), std::string::npos);
  EXPECT_EQ(message.back(), '\n');
}

TEST(CommandLine, LongNamesAreTakenWholeOrRefusedNeverCut) {
  const std::string long_name(4095, 'n');
  EXPECT_EQ(parse_command_line({long_name, "b", "c"}).old_name, long_name);
  const std::string too_long(4096, 'n');
  EXPECT_EQ(failure_of({"a", "b", too_long}).message, "\n Falscher Parameter: " + too_long + "\n");
}

// Where everything else is printed is settled by the third name alone.
TEST(CommandLine, DiffGoesToStandardOutputWhenTheThirdNameIsADash) {
  EXPECT_TRUE(diff_goes_to_standard_output({"a", "b", "-"}));
  EXPECT_TRUE(diff_goes_to_standard_output({"-z", "a", "-c", "b", "-", "-p"}));
  EXPECT_FALSE(diff_goes_to_standard_output({"a", "-", "c"}));
  EXPECT_FALSE(diff_goes_to_standard_output({"a", "b", "-c"}));
  EXPECT_FALSE(diff_goes_to_standard_output({"a", "b"}));
  EXPECT_FALSE(diff_goes_to_standard_output({"a", "b", "c", "-"}));
}

}  // namespace
}  // namespace morvel_core
