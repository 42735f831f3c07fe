// The platform layer: name patterns, directory search, and the file
// operations whose refusals protect data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/dir_search.h"
#include "platform/directory_prefix.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"
#include "platform/sparse_output.h"
#include "platform/wildcard_match.h"
#include "support/test_support.h"

namespace morvel_core {

using namespace morvel_core::platform;
namespace {

TEST(NamePattern, WildcardsMatchWholeNamesCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", ".", true},
      {"data.*", "data.093", true},
      {"data.*", "data", false},
      {"d?ta", "data", true},
      {"d?ta", "dta", false},
      {"*.dif", "a.dif.bak", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "ab_a", false},
      {"DATA.*", "data.093", false},
      {"a\\b", "a\\b", true},
      {"?", "", false},
      {"**", "anything", true},
      {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"*", "*x", true},
      {"a*", "a*", true},
      {"*x", "x*", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(NamePattern, DirectoryPrefixEndsAtTheLastSlash) {
  EXPECT_EQ(directory_prefix("a/b/c.dif"), "a/b/");
  EXPECT_EQ(directory_prefix("/c"), "/");
  EXPECT_EQ(directory_prefix("c:\\dir\\c"), "");  // a backslash is an ordinary character
  EXPECT_EQ(directory_prefix("dir/"), "dir/");
}

TEST(DirectorySearch, MatchesComeInByteOrderAndHiddenNamesOnlyForADot) {
  test::TempDir dir;
  for (const char* name : {"b.dif", "a.dif", ".hidden.dif", "B.dif", "a.txt", ".morvel-x.tmp"}) {
    test::write_file(dir / name, "x");
  }
  std::filesystem::create_directory(dir.path() / "c.dif");
  EXPECT_EQ(search_directory(dir / "*.dif"), (std::vector<std::string>{"B.dif", "a.dif", "b.dif", "c.dif"}));
  EXPECT_EQ(search_directory(dir / "*"), (std::vector<std::string>{"B.dif", "a.dif", "a.txt", "b.dif", "c.dif"}));
  EXPECT_EQ(search_directory(dir / "?*"), (std::vector<std::string>{"B.dif", "a.dif", "a.txt", "b.dif", "c.dif"}));
  // A pattern that begins with a dot, as the shell has it; the directory's
  // own entries only by their names.
  EXPECT_EQ(search_directory(dir / ".*"), (std::vector<std::string>{".hidden.dif", ".morvel-x.tmp"}));
  EXPECT_EQ(search_directory(dir / ".?*"), (std::vector<std::string>{".hidden.dif", ".morvel-x.tmp"}));
  EXPECT_EQ(search_directory(dir / ".hidden.dif"), (std::vector<std::string>{".hidden.dif"}));
  EXPECT_EQ(search_directory(dir / "."), (std::vector<std::string>{"."}));
  EXPECT_EQ(search_directory(dir / ".."), (std::vector<std::string>{".."}));
  EXPECT_TRUE(search_directory(dir / ".?").empty());
  EXPECT_TRUE(search_directory(dir / "none*").empty());
  EXPECT_TRUE(search_directory(dir / "missing/*").empty());
  EXPECT_TRUE(search_directory(dir / "").empty());
  // Wildcards in the directory part are plain characters.
  EXPECT_TRUE(search_directory(dir.path().string() + "/*/a.dif").empty());
}

TEST(File, OpensOnlyPlainFilesForReading) {
  test::TempDir dir;
  test::write_file(dir / "plain", "data");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(File::open_read(dir / "plain").is_open());
  EXPECT_FALSE(File::open_read(dir.path().string()).is_open());
  EXPECT_FALSE(File::open_read(dir / "fifo").is_open());  // and does not wait for a writer
  EXPECT_FALSE(File::open_read(dir / "missing").is_open());
}

// A file that shrinks under its mapping (or a page that cannot be read)
// would end the process with SIGBUS: the lost pages read as zeros instead,
// and the mapping says so. Pages given back come again as they were.
TEST(MappedFile, LostPagesReadAsZerosAndAreReportedInsteadOfEndingTheProcess) {
  test::TempDir dir;
  const std::size_t page = MappedFile::page_size();
  const test::Bytes bytes = test::random_bytes(4 * page, 7);
  test::write_file(dir / "file", bytes);
  File file = File::open_read(dir / "file");
  ASSERT_TRUE(file.is_open());
  MappedFile whole = MappedFile::map(file, 0, bytes.size());
  MappedFile tail = MappedFile::map(file, 2 * page, 2 * page);
  ASSERT_TRUE(whole.is_open());
  ASSERT_TRUE(tail.is_open());
  EXPECT_FALSE(MappedFile::map(file, 1, page).is_open());  // offsets are whole pages
  EXPECT_EQ(whole.data()[3 * page + 5], bytes[3 * page + 5]);
  whole.release(0, bytes.size());
  EXPECT_EQ(whole.data()[3 * page + 5], bytes[3 * page + 5]);
  EXPECT_EQ(test::Bytes(whole.data(), whole.data() + whole.size()), bytes);

  std::filesystem::resize_file(dir / "file", page + 10);
  EXPECT_EQ(whole.data()[5], bytes[5]);
  EXPECT_FALSE(whole.damaged());
  EXPECT_EQ(whole.data()[3 * page + 5], 0);
  EXPECT_TRUE(whole.damaged());
  EXPECT_FALSE(tail.damaged());  // each mapping for itself
  EXPECT_EQ(tail.data()[page + 1], 0);
  EXPECT_TRUE(tail.damaged());
  // A fault elsewhere is none of its business: it still ends the process.
  EXPECT_DEATH(
      {
        File again = File::open_read(dir / "file");
        const int fd = ::open((dir / "other").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page)), 0);
        void* raw = ::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        std::printf("%d", static_cast<const volatile std::uint8_t*>(raw)[page / 2]);
      },
      "");
}

TEST(FileSystem, RenameNeverReplacesAFile) {
  test::TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "precious");
  EXPECT_FALSE(rename_no_replace(dir / "from", dir / "to"));
  EXPECT_EQ(test::read_file(dir / "to"), test::bytes_of("precious"));
  EXPECT_TRUE(rename_no_replace(dir / "from", dir / "free"));
  EXPECT_FALSE(test::file_exists(dir / "from"));
  EXPECT_EQ(test::read_file(dir / "free"), test::bytes_of("new"));
}

TEST(FileSystem, NamesOfOneFileAreToldByIdentityNotSpelling) {
  test::TempDir dir;
  test::write_file(dir / "one", "x");
  test::write_file(dir / "other", "x");
  std::filesystem::create_hard_link(dir.path() / "one", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "one", dir.path() / "symlink");
  const std::string one = dir / "one";
  EXPECT_TRUE(names_same_file(one, one));
  EXPECT_TRUE(names_same_file(one, dir.path().string() + "/./one"));
  EXPECT_TRUE(names_same_file(one, dir / "link"));
  EXPECT_FALSE(names_same_file(one, dir / "other"));
  EXPECT_FALSE(names_same_file(one, dir / "symlink"));  // a file of its own
  EXPECT_FALSE(names_same_file(one, dir / "missing"));
  EXPECT_FALSE(names_same_file(dir / "missing", dir / "missing"));
}

TEST(File, SameFileIsRecognisedUnderAnyName) {
  test::TempDir dir;
  test::write_file(dir / "one", "x");
  std::filesystem::create_hard_link(dir.path() / "one", dir.path() / "two");
  test::write_file(dir / "other", "x");
  const File one = File::open_read(dir / "one");
  EXPECT_TRUE(one.is_same_file_as(dir / "two"));
  EXPECT_TRUE(one.is_same_file_as(dir.path().string() + "/./one"));
  EXPECT_FALSE(one.is_same_file_as(dir / "other"));
  EXPECT_FALSE(one.is_same_file_as(dir / "missing"));
}

// A stream's name is told through any number of links, and a descriptor
// under /proc whatever it is open on; plain files, directories, missing
// names and loops of links are none.
TEST(FileSystem, NamesThatLeadToStreamsAreToldThroughLinks) {
  test::TempDir dir;
  test::write_file(dir / "plain", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int plain_fd = ::open((dir / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain_fd, 0);
  const std::string held = "/proc/self/fd/" + std::to_string(plain_fd);
  struct Link {
    const char* name;
    std::string target;
  };
  const Link links[] = {
      {"to-plain", dir / "plain"},   {"to-fifo", "fifo"},  {"to-to-fifo", "to-fifo"},
      {"to-null", "/dev/null"},      {"to-held", held},    {"to-dir", "."},
      {"dangling", dir / "missing"}, {"loop-a", "loop-b"}, {"loop-b", "loop-a"},
      {"to-stdout", "/dev/stdout"},
  };
  for (const Link& link : links) std::filesystem::create_symlink(link.target, dir / link.name);
  const std::pair<std::string, bool> cases[] = {
      {dir / "plain", false},  {dir.path().string(), false}, {dir / "missing", false}, {dir / "to-plain", false},
      {dir / "to-dir", false}, {dir / "dangling", false},    {dir / "loop-a", false},  {dir / "fifo", true},
      {dir / "to-fifo", true}, {dir / "to-to-fifo", true},   {dir / "to-null", true},  {"/dev/null", true},
      {"/dev/stdout", true},   {"/dev/stdin", true},         {"/dev/fd/0", true},      {held, true},
      {dir / "to-held", true}, {dir / "to-stdout", true},
  };
  for (const auto& [name, stream] : cases) EXPECT_EQ(leads_to_stream(name), stream) << name;
  ::close(plain_fd);
}

// A name through /proc leads to the very file held, and still it is never
// deleted, renamed or replaced: it is no name of that file's.
TEST(FileSystem, NameChangesRefuseNamesThatLeadToStreams) {
  test::TempDir dir;
  test::write_file(dir / "plain", "data");
  test::write_file(dir / "other", "other");
  const File file = File::open_read(dir / "plain");
  const int fd = ::open((dir / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), dir / "held");
  EXPECT_TRUE(file.is_same_file_as(dir / "held"));

  EXPECT_FALSE(remove_if_same_file(dir / "held", file));
  EXPECT_FALSE(rename_replacing(dir / "other", dir / "held"));
  EXPECT_FALSE(rename_no_replace(dir / "held", dir / "moved"));
  EXPECT_EQ(exchange_names(dir / "other", dir / "held"), Exchange::failed);
  EXPECT_EQ(std::filesystem::symlink_status(dir / "held").type(), std::filesystem::file_type::symlink);
  EXPECT_EQ(test::read_file(dir / "other"), test::bytes_of("other"));
  EXPECT_FALSE(test::file_exists(dir / "moved"));
  // The file's own name goes as before.
  EXPECT_TRUE(remove_if_same_file(dir / "plain", file));
  ::close(fd);
}

// The standard streams on descriptors of their own, and a stream opened by
// name; a directory is none.
TEST(File, StandardStreamsAndStreamsByName) {
  test::TempDir dir;
  test::write_file(dir / "plain", "data");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(File::standard_output().is_open());
  File stream = File::open_stream(dir / "plain");
  ASSERT_TRUE(stream.is_open());
  char bytes[8];
  EXPECT_EQ(stream.read(bytes, sizeof bytes), 4u);
  EXPECT_FALSE(File::open_stream(dir.path().string()).is_open());
  EXPECT_FALSE(File::open_stream(dir / "missing").is_open());
  // A FIFO waits for its writer; here one comes.
  std::thread writer([&] {
    const int fd = ::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
  });
  File fifo = File::open_stream(dir / "fifo");
  writer.join();
  ASSERT_TRUE(fifo.is_open());
  EXPECT_EQ(fifo.read(bytes, sizeof bytes), 3u);
  EXPECT_FALSE(fifo.error());
}

using test::Bytes;
using test::random_bytes;
using test::read_file;
using test::TempDir;

// Bytes the file system holds for a file.
std::uint64_t allocated(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

TEST(SparseOutput, LongRunsOfZerosBecomeHolesAndTheFileReadsTheSame) {
  const TempDir dir;
  const Bytes data = random_bytes(10'000, 1);
  const Bytes zeros(300'000, 0);
  const Bytes short_zeros(20'000, 0);  // below the run length: written
  Bytes expected;
  for (const bool holes : {false, true}) {
    SCOPED_TRACE(holes ? "holes" : "no holes");
    const std::string path = dir / (holes ? "sparse" : "dense");
    File file = File::create(path);
    ASSERT_TRUE(file.is_open());
    SparseOutput output(file);
    if (holes) output.leave_holes(64 * 1024);
    expected.clear();
    const auto put = [&](const Bytes& bytes) {
      ASSERT_TRUE(output.write(bytes.data(), bytes.size()));
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    put(data);
    put(zeros);
    put(data);
    put(short_zeros);
    put(data);
    ASSERT_TRUE(output.zeros(200'000));  // a hole copied
    expected.resize(expected.size() + 200'000);
    put(Bytes(5, 7));
    put(zeros);  // the file ends in a hole
    ASSERT_TRUE(output.flush());
    file.close();
    EXPECT_EQ(read_file(path), expected);
    if (holes) {
      // The data, the short run and the blocks around them; the long runs not.
      EXPECT_LT(allocated(path), std::uint64_t{200'000});
    }
  }
}

TEST(File, ReadsAcrossHolesAndDataAlike) {
  const TempDir dir;
  const std::string path = dir / "sparse";
  const Bytes data = random_bytes(8192, 2);
  Bytes expected(1 << 20, 0);
  {
    File file = File::create(path);
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{300'000}, std::int64_t{(1 << 20) - 8192}}) {
      ASSERT_TRUE(file.write_at(data.data(), data.size(), at));
      std::copy(data.begin(), data.end(), expected.begin() + at);
    }
  }
  ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
  File file = File::open_read(path);
  const Bytes seeds = random_bytes(64, 3);
  for (std::size_t i = 0; i + 1 < seeds.size(); i += 2) {
    const std::size_t at = (seeds[i] * 4099u) % expected.size();
    const std::size_t n = std::min<std::size_t>(expected.size() - at, seeds[i + 1] * 2000u + 1);
    Bytes got(n);
    ASSERT_EQ(file.read_at(got.data(), n, static_cast<std::int64_t>(at)), n);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(at))) << at;
  }
  // Past the end: nothing.
  Bytes beyond(10);
  EXPECT_EQ(file.read_at(beyond.data(), beyond.size(), 1 << 20), 0u);
}

}  // namespace
}  // namespace morvel_core
