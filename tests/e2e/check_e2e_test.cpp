// The check text from end to end: diffs made by the built morvel and applied
// by the built ostrid to the wrong old file, one that differs from the right
// one only in ways an XOR of words cannot see; and diffs whose text is
// something else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "morvel/version.h"
#include "morvel_core/check.h"
#include "support/test_support.h"

namespace morvel_core::test {

namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-04-03";  // day 93

// Fixed-size versions of a database: each day a few pages rewritten.
Bytes version(int n) {
  Bytes bytes = random_bytes(256 * 1024, 1);
  for (int day = 1; day <= n; ++day) {
    const Bytes page = random_bytes(4096, 100 + day);
    std::copy(page.begin(), page.end(), bytes.begin() + 4096 * (day * 7 % 64));
  }
  return bytes;
}

// Changes to a file that leave the XOR of its 32-bit words as it was.
struct Tampering {
  const char* what;
  std::function<void(Bytes&)> apply;
};
const Tampering kTamperings[] = {
    {"two aligned words exchanged", [](Bytes& b) { std::swap_ranges(&b[1000], &b[1004], &b[200'000]); }},
    {"one bit flipped in two words",
     [](Bytes& b) {
       b[1000] ^= 1;
       b[200'000] ^= 1;
     }},
    {"two blocks moved", [](Bytes& b) { std::swap_ranges(&b[8192], &b[12288], &b[131072]); }},
};

class CheckTest : public ::testing::Test {
 protected:
  void morvel(const std::string& old_name, const std::string& new_name, const std::string& diff_name,
              const std::string& date) {
    const ProgramResult result = run_program(morvel_path(), {old_name, new_name, diff_name}, dir.path(), date);
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }
  ProgramResult ostrid(const Names& args) { return run_program(ostrid_path(), args, dir.path(), kToday); }
  std::string at(const std::string& name) const { return dir / name; }

  TempDir dir;
};

TEST_F(CheckTest, WrongOldFileThatTheFileCrcCannotTellFailsTheCheck) {
  for (const Tampering& t : kTamperings) {
    SCOPED_TRACE(t.what);
    Bytes wrong = version(0);
    t.apply(wrong);
    ASSERT_NE(wrong, version(0));
    ASSERT_EQ(file_crc_of(wrong.data(), wrong.size()), file_crc_of(version(0).data(), version(0).size()));
    write_file(at("v0"), version(0));
    write_file(at("v1"), version(1));
    morvel("v0", "v1", "d.dif", kToday);
    std::filesystem::remove(at("v1"));
    std::filesystem::remove(at("v0"));
    write_file(at("old"), wrong);
    const Bytes diff = read_file(at("d.dif"));

    const ProgramResult result = ostrid({"old", "new", "d.dif"});

    EXPECT_EQ(result.output, kOstridBanner + " D.DIF - BAD CRC!\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"d.dif", "old"}));
    EXPECT_EQ(read_file(at("old")), wrong);
    EXPECT_EQ(read_file(at("d.dif")), diff);
  }
}

TEST_F(CheckTest, WrongOldFileAtTheThirdStepOfAChainStopsItThere) {
  // Days 88 to 92, before today's 93.
  const char* dates[] = {"2026-03-29", "2026-03-30", "2026-03-31", "2026-04-01", "2026-04-02"};
  for (const Tampering& t : kTamperings) {
    SCOPED_TRACE(t.what);
    for (const std::string& name : dir.entries()) std::filesystem::remove_all(at(name));
    // The third diff is made between copies of versions 2 and 3 that differ
    // from the chain's own, the same way in both.
    for (int step = 1; step <= 5; ++step) {
      Bytes base = version(step - 1);
      Bytes next = version(step);
      if (step == 3) {
        t.apply(base);
        t.apply(next);
      }
      write_file(at("base"), base);
      write_file(at("next"), next);
      morvel("base", "next", "d." + std::to_string(step), dates[step - 1]);
    }
    std::filesystem::remove(at("base"));
    std::filesystem::remove(at("next"));
    write_file(at("data"), version(0));
    std::vector<Bytes> diffs;
    for (int step = 3; step <= 5; ++step) diffs.push_back(read_file(at("d." + std::to_string(step))));

    const ProgramResult result = ostrid({"data", "data.*", "d.*"});

    EXPECT_EQ(result.output, kOstridBanner + " D.1 - OK\n D.2 - OK\n D.3 - BAD CRC!\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"d.3", "d.4", "d.5", "data.089"}));
    EXPECT_EQ(read_file(at("data.089")), version(2));
    for (int step = 3; step <= 5; ++step) EXPECT_EQ(read_file(at("d." + std::to_string(step))), diffs[step - 3]);
  }
}

// A text that begins with the check text's tag is meant as one: damaged, it
// must not leave the file CRC alone to check the result, and the diff is a
// faulty one. Any other text is someone else's and changes nothing.
TEST_F(CheckTest, TextThatClaimsToBeACheckTextMustBeOne) {
  const Bytes old_file = version(0);
  const Bytes new_file = version(1);
  const std::string zeros(32, '0');
  const std::string honest = compose_check_text(CheckText{[&] {
                                                            MemorySource source(old_file);
                                                            return hash_of(source);
                                                          }(),
                                                          [&] {
                                                            MemorySource source(new_file);
                                                            return hash_of(source);
                                                          }(),
                                                          new_file.size()});
  const std::string size = std::to_string(new_file.size());
  // The new file's hash, a blank and the size.
  const std::string tail = honest.substr(40);
  std::string flipped = honest;
  flipped[50] ^= 0x40;  // one bit of a hex digit: no hex digit any more
  std::string capitals = honest;
  std::transform(capitals.begin() + 7, capitals.begin() + 72, capitals.begin() + 7,
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  enum Outcome { kPasses, kBadCrc, kFaulty };
  struct Case {
    const char* what;
    std::string text;
    Outcome outcome;
  };
  const Case cases[] = {
      {"another tool's text", "made by another tool, 2026-04-03", kPasses},
      {"another hash's tag", "XXH64 0123456789abcdef " + size, kPasses},
      {"an honest check text", honest, kPasses},
      {"a check text that lies about the hash", "XXH128 " + zeros + " " + zeros + " " + size, kBadCrc},
      {"a check text that lies about the size", honest + "0", kBadCrc},
      {"one bit flipped", flipped, kFaulty},
      {"the tag in lower case", "xxh128" + honest.substr(6), kFaulty},
      {"hex digits in capitals", capitals, kFaulty},
      {"an extra blank", "XXH128  " + honest.substr(7), kFaulty},
      {"31 digits", "XXH128 " + honest.substr(8), kFaulty},
      {"33 digits", "XXH128 0" + honest.substr(7), kFaulty},
      {"the size with a leading zero", honest.substr(0, 73) + "0" + size, kFaulty},
      {"trailing text", honest + " made today", kFaulty},
      {"the tag alone", "XXH128", kFaulty},
      {"a tag run on", "XXH1289 " + tail, kFaulty},
      // A plain diff cannot rebuild 2 GiB.
      {"a size of 2 GiB", honest.substr(0, 73) + "2147483648", kFaulty},
      {"a size of 4 GiB and one byte", honest.substr(0, 73) + "4294967297", kFaulty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(at("old"), old_file);
    const Bytes diff =
        DiffBytes(5, static_cast<std::uint32_t>(old_file.size()), 4, c.text).literal(new_file).rebuilding(new_file);
    write_file(at("d"), diff);
    const ProgramResult result = ostrid({"old", "new", "d"});
    const std::string ending[] = {"OK\n", "BAD CRC!\n", "\n Fehlerhafte Diff-Datei: D\n"};
    const int exit_code[] = {0, 1, 3};
    EXPECT_EQ(result.output, kOstridBanner + " D - " + ending[c.outcome]);
    EXPECT_EQ(result.exit_code, exit_code[c.outcome]);
    if (c.outcome == kPasses) {
      EXPECT_EQ(dir.entries(), (Names{"new"}));
      EXPECT_EQ(read_file(at("new")), new_file);
      std::filesystem::remove(at("new"));
    } else {
      EXPECT_EQ(dir.entries(), (Names{"d", "old"}));
      EXPECT_EQ(read_file(at("d")), diff);
      EXPECT_EQ(read_file(at("old")), old_file);
    }
  }
}

}  // namespace
}  // namespace morvel_core::test
