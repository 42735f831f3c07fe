// Both programs at the top of the size range: an old file of 2^31 - 1 bytes,
// the largest there is, made sparse so that it costs no disk. The new file is
// small and built from the old file's blocks at both ends, so that the diff
// copies from offsets just below 2^31. (A new file of 2^31 - 1 bytes takes
// ostrid gigabytes of writing: bench/limits.sh runs that one. Files of 2^31
// bytes and diffs that would rebuild one are refused in morvel_e2e_test and
// apply_diff_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "morvel_core/limits.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

constexpr char kToday[] = "2026-04-03";
constexpr std::int64_t kLargest = kFileSizeLimit - 1;
constexpr std::int64_t kBlock = 65532;  // the largest block size, which a file this big gets

void write_at(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

Bytes read_at(const std::string& path, std::int64_t offset, std::size_t n) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  Bytes bytes(n);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  return bytes;
}

class SizeLimit : public ::testing::TestWithParam<const char*> {};

TEST_P(SizeLimit, OldFileOfTheLargestSizeWorksEndToEnd) {
  TempDir dir;
  const std::string old_name = dir / "old";
  write_file(old_name, Bytes{});
  std::filesystem::resize_file(old_name, static_cast<std::uintmax_t>(kLargest));
  // A few written pages: at the start, in the middle, in the last whole block
  // and in the bytes after it.
  const std::int64_t last_whole_block = (kLargest / kBlock - 1) * kBlock;
  write_at(old_name, 0, random_bytes(4096, 1));
  write_at(old_name, kLargest / 2, random_bytes(4096, 2));
  write_at(old_name, last_whole_block + 1000, random_bytes(4096, 3));
  write_at(old_name, kLargest - 3000, random_bytes(3000, 4));

  Bytes new_file = read_at(old_name, last_whole_block, kBlock);
  const Bytes first_block = read_at(old_name, 0, kBlock);
  new_file.insert(new_file.end(), first_block.begin(), first_block.end());
  const Bytes last_bytes = read_at(old_name, kLargest - 5000, 5000);
  new_file.insert(new_file.end(), last_bytes.begin(), last_bytes.end());
  write_file(dir / "new", new_file);

  std::vector<std::string> args = {"old", "new", "d.dif"};
  if (*GetParam() != '\0') args.push_back(GetParam());
  const ProgramResult made = run_program(morvel_path(), args, dir.path().string(), kToday);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string geometry =
      "\n Blockgroesse: 65532\n Anzahl der Bloecke in der alten Datei: " + std::to_string(kLargest / kBlock) + "\n";
  EXPECT_NE(made.output.find(geometry), std::string::npos) << made.output;
  // Both whole blocks came as copies; only the last bytes were carried.
  EXPECT_LT(read_file(dir / "d.dif").size(), 6000u);

  const ProgramResult applied = run_program(ostrid_path(), {"old", "rebuilt", "d.dif"}, dir.path().string(), kToday);
  EXPECT_EQ(applied.exit_code, 0) << applied.output;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"new", "rebuilt"}));
  EXPECT_EQ(read_file(dir / "rebuilt"), new_file);
}

INSTANTIATE_TEST_SUITE_P(Modes, SizeLimit, ::testing::Values("", "-c"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == '\0' ? "MemoryMode" : "DiskMode");
                         });

}  // namespace
}  // namespace morvel_core::test
