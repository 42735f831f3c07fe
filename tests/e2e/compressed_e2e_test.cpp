// Compressed diffs from end to end: morvel -z (the second form), the zstd
// program's frames of plain diffs, chains that mix them with plain diffs,
// and damaged frames, with the built programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "morvel/version.h"
#include "support/test_support.h"
#include "support/zstd_frames.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-01-05";  // day 5

// A text-like file and its next version: lines edited, inserted, deleted.
Bytes version(int n) {
  std::string text;
  for (int line = 0; line < 6000; ++line) {
    if (line % 97 == n) continue;
    text += "line " + std::to_string(line) + " of the file" + (line % 89 == n ? ", edited on day " : ", as it was ") +
            std::to_string(line % 89 == n ? n : 0) + "\n";
  }
  return bytes_of(text);
}

class CompressedTest : public ::testing::Test {
 protected:
  ProgramResult morvel(const Names& args, const std::string& date = kToday) {
    return run_program(morvel_path(), args, dir.path(), date);
  }
  ProgramResult ostrid(const Names& args) { return run_program(ostrid_path(), args, dir.path(), kToday); }
  ProgramResult zstd(const Names& args) { return run_program("/usr/bin/zstd", args, dir.path()); }
  std::string at(const std::string& name) const { return dir / name; }
  void clear() {
    for (const std::string& name : dir.entries()) std::filesystem::remove_all(at(name));
  }

  TempDir dir;
};

TEST_F(CompressedTest, MorvelZWritesTheSecondFormWhateverElseIsAsked) {
  // -c, -s and -n change nothing: the second form has no blocks and always
  // carries its check text.
  const Names options[] = {{"-z"}, {"-z1"}, {"-Z9", "-c"}, {"-z3", "-s64", "-c"}};
  for (const Names& extra : options) {
    SCOPED_TRACE(extra.front() + (extra.size() > 1 ? " " + extra[1] : ""));
    clear();
    write_file(at("old"), version(0));
    write_file(at("new"), version(1));
    ASSERT_EQ(morvel({"old", "new", "plain.dif"}).exit_code, 0);
    ASSERT_EQ(zstd({"-q", "plain.dif"}).exit_code, 0);
    Names args = {"old", "new", "z.dif"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult made = morvel(args);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const Bytes diff = read_file(at("z.dif"));
    const Bytes second_form_magic = {0x5D, 0x2A, 0x4D, 0x18};
    EXPECT_TRUE(std::equal(second_form_magic.begin(), second_form_magic.end(), diff.begin()));
    // Smaller than the plain diff compressed by the zstd program.
    EXPECT_LT(diff.size(), read_file(at("plain.dif.zst")).size());
    // The report gives the size of the file written.
    EXPECT_NE(made.output.find(" Groesse der Diff-Datei: " + std::to_string(diff.size() / 1024) + " KB.\n"),
              std::string::npos);

    const ProgramResult applied = ostrid({"old", "rebuilt", "z.dif"});
    EXPECT_EQ(applied.output, kOstridBanner + " Z.DIF - OK\n");
    EXPECT_EQ(applied.exit_code, 0);
    EXPECT_EQ(read_file(at("rebuilt")), version(1));
    EXPECT_FALSE(file_exists(at("z.dif")));
    EXPECT_FALSE(file_exists(at("old")));
  }
}

// -p keeps a diff as older versions wrote it, with -z too: one zstd frame
// holding the plain diff without its check text, which ostrid 1.2.0 reads.
TEST_F(CompressedTest, MorvelZWithPWritesThePlainDiffAsOneFrame) {
  write_file(at("old"), version(0));
  write_file(at("new"), version(1));
  ASSERT_EQ(morvel({"old", "new", "z.dif", "-z", "-p"}).exit_code, 0);
  ASSERT_EQ(morvel({"old", "new", "plain.dif", "-p", "-n65535"}).exit_code, 0);
  const Bytes diff = read_file(at("z.dif"));
  const Bytes frame_magic = {0x28, 0xB5, 0x2F, 0xFD};
  EXPECT_TRUE(std::equal(frame_magic.begin(), frame_magic.end(), diff.begin()));
  ASSERT_EQ(zstd({"-q", "-d", "z.dif", "-o", "unpacked.dif"}).exit_code, 0);
  EXPECT_EQ(read_file(at("unpacked.dif")), read_file(at("plain.dif")));

  const ProgramResult applied = ostrid({"old", "rebuilt", "z.dif"});
  EXPECT_EQ(applied.output, kOstridBanner + " Z.DIF - OK\n");
  EXPECT_EQ(read_file(at("rebuilt")), version(1));
}

TEST_F(CompressedTest, ChainMixesPlainCompressedAndZstdProgramDiffsAcrossTheYearEnd) {
  // Made on days 363 and 365 of last year and days 2 and 4 of this one.
  const char* dates[] = {"2025-12-29", "2025-12-31", "2026-01-02", "2026-01-04"};
  const char* kinds[] = {"-z", "plain", "zstd", "-z19"};
  for (int step = 1; step <= 4; ++step) {
    write_file(at("base"), version(step - 1));
    write_file(at("next"), version(step));
    const std::string name = "d." + std::to_string(step);
    Names args = {"base", "next", name};
    if (kinds[step - 1][0] == '-') args.push_back(kinds[step - 1]);
    ASSERT_EQ(morvel(args, dates[step - 1]).exit_code, 0);
    if (std::string(kinds[step - 1]) == "zstd") {
      ASSERT_EQ(zstd({"-q", "--rm", name}).exit_code, 0);  // leaves d.3.zst
    }
  }
  std::filesystem::remove(at("base"));
  std::filesystem::remove(at("next"));
  write_file(at("data"), version(0));

  const ProgramResult result = ostrid({"data", "data.*", "d.*"});

  EXPECT_EQ(result.output, kOstridBanner + " D.1 - OK\n D.2 - OK\n D.3.ZST - OK\n D.4 - OK\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"data.004"}));
  EXPECT_EQ(read_file(at("data.004")), version(4));
}

TEST_F(CompressedTest, DamagedFramesAreFaultyDiffsAndNothingIsLost) {
  write_file(at("old"), version(0));
  write_file(at("new"), version(1));
  ASSERT_EQ(morvel({"old", "new", "plain.dif", "-p"}).exit_code, 0);
  ASSERT_EQ(zstd({"-q", "--check", "plain.dif", "-o", "z.dif"}).exit_code, 0);
  const Bytes plain = read_file(at("plain.dif"));
  const Bytes good = read_file(at("z.dif"));
  std::filesystem::remove(at("plain.dif"));
  std::filesystem::remove(at("z.dif"));
  std::filesystem::remove(at("new"));
  const auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x40;
    return bytes;
  };
  const auto joined = [](Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  // A small frame that stands for a result of over 2 GiB: one literal
  // record that claims 2^31 bytes.
  Bytes huge_literal = plain;
  huge_literal.resize(9);
  for (const std::uint8_t byte : {2, 0, 0, 0, 0x80}) huge_literal.push_back(byte);
  huge_literal.resize(huge_literal.size() + 100, 'x');

  const std::string faulty = "\n Fehlerhafte Diff-Datei: D\n";
  struct Case {
    const char* what;
    Bytes diff;
    std::string output;
  };
  const Case cases[] = {
      {"cut short", Bytes(good.begin(), good.end() - 5), " D - " + faulty},
      {"a byte flipped", flipped(good, good.size() / 2), " D - " + faulty},
      {"a byte flipped in the checksum", flipped(good, good.size() - 1), " D - " + faulty},
      {"two frames", joined(good, good), " D - " + faulty},
      {"a skippable frame before", joined(skippable_frame(), good), " D - " + faulty},
      {"a window of 1 GiB", raw_frame(30, std::nullopt, plain), " D - " + faulty},
      {"2^40 bytes declared in one segment", raw_frame(std::nullopt, std::uint64_t{1} << 40, plain), " D - " + faulty},
      {"a result of over 2 GiB", raw_frame(20, std::nullopt, huge_literal), " D - " + faulty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(at("_ostrid.tmp"));
    write_file(at("d"), c.diff);

    const ProgramResult result = ostrid({"old", "new", "d"});

    EXPECT_EQ(result.output, kOstridBanner + c.output);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(read_file(at("old")), version(0));
    EXPECT_EQ(read_file(at("d")), c.diff);
    EXPECT_FALSE(file_exists(at("new")));
    if (file_exists(at("_ostrid.tmp"))) {
      const Bytes partial = read_file(at("_ostrid.tmp"));
      EXPECT_LE(partial.size(), version(1).size());
    }
  }
}

}  // namespace
}  // namespace morvel_core::test
