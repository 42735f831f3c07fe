// Room on the result's file system, with the built ostrid on a file system
// of a few MiB: a tmpfs of its own where the test can mount one (as root),
// else the fault shim's figures for the free space and the size. A result
// never takes the file system into its reserve (5 % of it here); where the
// size a diff states does not fit above it, what the result takes with its
// zeros as holes decides, learnt before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "form2/form2_chunks.h"
#include "form2/form2_header.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-01-05";  // day 5
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kFileSystem = 4 * kMiB;

std::string no_room(const std::string& name) {
  return "\n Nicht genuegend freier Platz fuer die neue Datei '" + name + "'!\n Programm mit ERRORLEVEL 1 beendet.\n";
}

// XXH128 of bytes: data, then zeros up to size, and data again at the offsets
// given.
struct Piece {
  std::uint64_t offset;
  Bytes bytes;
};
Hash128 hash_of_image(std::uint64_t size, const std::vector<Piece>& pieces) {
  Hasher hasher;
  const Bytes zeros(kMiB, 0);
  std::uint64_t at = 0;
  for (const Piece& piece : pieces) {
    for (; at < piece.offset; at += std::min<std::uint64_t>(kMiB, piece.offset - at)) {
      hasher.update(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, piece.offset - at)));
    }
    hasher.update(piece.bytes.data(), piece.bytes.size());
    at += piece.bytes.size();
  }
  for (; at < size; at += std::min<std::uint64_t>(kMiB, size - at)) {
    hasher.update(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - at)));
  }
  return hasher.digest();
}

// A second-form diff of this header whose body write() makes.
template <typename Write>
Bytes second_form(const Form2Header& header, Write write) {
  VectorSink body;
  {
    ChunkWriter writer(body, 3);
    write(writer);
    writer.finish();
  }
  Bytes diff = encode_form2_header(header);
  diff.insert(diff.end(), body.bytes().begin(), body.bytes().end());
  return diff;
}

class Room : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0); }

  void SetUp() override {
    std::filesystem::create_directory(dir / "small");
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", (dir / "small").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") == 0;
    if (!mounted_) std::cout << "[ NOTE     ] no tmpfs of its own: the fault shim's free space stands in\n";
  }
  void TearDown() override {
    if (mounted_) ::umount2((dir / "small").c_str(), MNT_DETACH);
  }

  std::string at(const std::string& name) const { return dir / name; }
  // ostrid with the old file in the test's directory and the result and
  // diff on the small file system; environment for the shim besides.
  ProgramResult ostrid(const std::string& diff, const Names& more = {}, const Names& environment = {},
                       Redirection redirection = {}) {
    Names env = environment;
    if (!mounted_) {
      if (env.empty()) env.push_back("LD_PRELOAD=" + fault_shim_path());
      env.push_back("FAULT_FREE_BYTES=" + std::to_string(kFileSystem));
      env.push_back("FAULT_TOTAL_BYTES=" + std::to_string(kFileSystem));
    }
    Names args{"old", "small/new", diff};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(ostrid_path(), args, dir.path(), kToday, env, redirection);
  }

  // ostrid with these arguments, on the small file system as above.
  ProgramResult ostrid_with(const Names& args) {
    Names env;
    if (!mounted_) {
      env = {"LD_PRELOAD=" + fault_shim_path(), "FAULT_FREE_BYTES=" + std::to_string(kFileSystem),
             "FAULT_TOTAL_BYTES=" + std::to_string(kFileSystem)};
    }
    return run_program(ostrid_path(), args, dir.path(), kToday, env);
  }

  TempDir dir;
  bool mounted_ = false;
};

// Diffs of a few hundred bytes that would make more than the file system
// holds, or make it and fail their check: refused before anything is
// written, or stopped at the reserve.
TEST_F(Room, AStrangersSmallDiffNeverFillsTheDisk) {
  const Bytes random_old = random_bytes(64 * 1024, 1);
  const Bytes zero_old(64 * 1024, 0);
  // "Copy the old file, seek back", again and again, under a new hash that
  // no result has.
  const auto copy_again = [](const Bytes& old_file, int times, std::uint64_t stated) {
    Form2Header header;
    header.day = 5;
    header.old_size = old_file.size();
    MemorySource old_source(old_file);
    header.check = CheckText{hash_of(old_source), Hash128{1, 2}, stated};
    return second_form(header, [&](ChunkWriter& w) {
      for (int i = 0; i < times; ++i) {
        w.add(old_file.data(), old_file.data(), old_file.size());
        w.seek(-static_cast<std::int64_t>(old_file.size()));
      }
    });
  };
  // Between the room above the reserve and the free space: once written
  // until its check failed, leaving the file system almost full.
  const int nearly_all = static_cast<int>((kFileSystem - 128 * 1024) / random_old.size());
  const std::uint64_t nearly_all_bytes = static_cast<std::uint64_t>(nearly_all) * random_old.size();
  struct Case {
    const char* what;
    Bytes old_file;
    Bytes diff;
    std::string output;  // after the banner
  };
  const Case cases[] = {
      // Its first pass stops once it takes more than there is room for.
      {"nearly all the free space stated and made", random_old, copy_again(random_old, nearly_all, nearly_all_bytes),
       " SMALL/D - " + no_room("small/_ostrid.tmp")},
      // Zeros take no room, but the first pass finds the result wrong.
      {"zeros under a wrong hash", zero_old, copy_again(zero_old, 1024, 1024 * zero_old.size()),
       " SMALL/D - BAD CRC!\n"},
      // More stated than it makes: damaged, found without writing.
      {"more stated than made", random_old, copy_again(random_old, 2, 64 * kMiB),
       " SMALL/D - \n Fehlerhafte Diff-Datei: SMALL/D\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(c.diff.size(), 1000u);
    write_file(at("old"), c.old_file);
    write_file(at("small/d"), c.diff);
    const std::string log = at("writes.log");
    std::filesystem::remove(log);

    const ProgramResult result = ostrid("small/d", {},
                                        {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_CALLS=write",
                                         "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_LOG=" + log});

    EXPECT_EQ(result.output, kOstridBanner + c.output) << result.errors;
    EXPECT_NE(result.exit_code, 0);
    EXPECT_FALSE(file_exists(log)) << "written to the temporary file";
    EXPECT_EQ(read_file(at("small/d")), c.diff);
    EXPECT_FALSE(file_exists(at("small/new")));
    EXPECT_FALSE(file_exists(at("small/_ostrid.tmp")));
  }

  // A plain diff states no size: its copies are written until the next
  // would take the file system into the reserve.
  DiffBytes plain(5, static_cast<std::uint32_t>(random_old.size()), 16 * 1024);
  for (int i = 0; i < 100; ++i) plain.copy(4, 0);  // the whole old file, a hundred times
  write_file(at("old"), random_old);
  write_file(at("small/d"), plain.with_crc(0));
  const ProgramResult stopped = ostrid("small/d");
  EXPECT_EQ(stopped.output, kOstridBanner + " SMALL/D - " + no_room("small/_ostrid.tmp"));
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_FALSE(file_exists(at("small/_ostrid.tmp")));
}

// A disk image of 1 GiB whose data takes a few KiB fits onto a file system
// of 4 MiB: it keeps its holes. Read from a pipe, the diff cannot be read
// twice, and its stated size decides.
TEST_F(Room, ASparseResultLargerThanTheFileSystemFitsWhereItsDataDoes) {
  constexpr std::uint64_t kImage = std::uint64_t{1} << 30;
  const Bytes first = random_bytes(4096, 2), changed = random_bytes(4096, 3);
  {
    std::ofstream old_file(at("old"), std::ios::binary);
    old_file.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
  }
  std::filesystem::resize_file(at("old"), kImage);
  Form2Header header;
  header.day = 5;
  header.old_size = kImage;
  header.check = CheckText{hash_of_image(kImage, {{0, first}}),
                           hash_of_image(kImage, {{0, first}, {kImage / 2, changed}}), kImage};
  const Bytes zeros(kMiB, 0);
  const Bytes diff = second_form(header, [&](ChunkWriter& w) {
    w.add(first.data(), first.data(), first.size());
    w.add(zeros.data(), zeros.data(), kMiB - first.size());
    for (std::uint64_t at = kMiB; at < kImage; at += kMiB) {
      if (at == kImage / 2) {
        w.extra(changed.data(), changed.size());
        w.seek(static_cast<std::int64_t>(changed.size()));
        w.add(zeros.data(), zeros.data(), kMiB - changed.size());
      } else {
        w.add(zeros.data(), zeros.data(), kMiB);
      }
    }
  });
  write_file(at("small/d"), diff);

  const int input = ::open(at("small/d").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const ProgramResult piped = ostrid("-", {}, {}, Redirection{input, -1});
  ::close(input);
  EXPECT_EQ(piped.output, kOstridBanner + " - - " + no_room("small/_ostrid.tmp"));
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_FALSE(file_exists(at("small/new")));

  const ProgramResult result = ostrid("small/d");

  EXPECT_EQ(result.output, kOstridBanner + " SMALL/D - OK\n") << result.errors;
  EXPECT_EQ(result.exit_code, 0);
  struct stat info;
  ASSERT_EQ(::stat(at("small/new").c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), kImage);
  EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, kMiB);
}

// -r sets the reserve: a result of 1.25 MiB fits the file system of 4 MiB
// above the usual 5 %, not above 3 MiB. --check judges its room as the
// application does, and writes nothing either way.
TEST_F(Room, TheReserveIsWhatDashRSays) {
  const Bytes old_file = random_bytes(64 * 1024, 4);
  Bytes new_file;
  for (int i = 0; i < 20; ++i) new_file.insert(new_file.end(), old_file.begin(), old_file.end());
  Form2Header header;
  header.day = 5;
  header.old_size = old_file.size();
  MemorySource old_source(old_file), new_source(new_file);
  header.check = CheckText{hash_of(old_source), hash_of(new_source), new_file.size()};
  const Bytes diff = second_form(header, [&](ChunkWriter& w) {
    for (int i = 0; i < 20; ++i) {
      w.add(old_file.data(), old_file.data(), old_file.size());
      w.seek(-static_cast<std::int64_t>(old_file.size()));
    }
  });
  const std::string refused = kOstridBanner + " SMALL/D - " + no_room("small/_ostrid.tmp");
  const std::string checked =
      kOstridBanner + " SMALL/D - OK\n\n Nur geprueft: keine Datei wurde erstellt, geaendert oder geloescht.\n";
  const struct {
    Names args;
    std::string output;
  } cases[] = {
      {{"old", "small/new", "small/d", "-r3"}, refused},
      {{"old", "small/new", "small/d", "--reserve=3"}, refused},
      {{"--check", "small/old", "small/d", "-R3"}, refused},
      {{"--check", "small/old", "small/d"}, checked},
      {{"--check", "small/old", "small/d", "--reserve=0"}, checked},
  };
  write_file(at("old"), old_file);
  write_file(at("small/old"), old_file);
  write_file(at("small/d"), diff);
  const auto small_entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(at("small"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = dir.entries(), small_before = small_entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult result = ostrid_with(c.args);
    EXPECT_EQ(result.output, c.output) << result.errors;
    EXPECT_EQ(result.exit_code, c.output == refused ? 1 : 0);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(small_entries(), small_before);
    EXPECT_EQ(read_file(at("small/d")), diff);
  }
  const ProgramResult applied = ostrid_with({"old", "small/new", "small/d", "-r0"});
  EXPECT_EQ(applied.output, kOstridBanner + " SMALL/D - OK\n") << applied.errors;
  EXPECT_EQ(read_file(at("small/new")), new_file);
}

}  // namespace
}  // namespace morvel_core::test
