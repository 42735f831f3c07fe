// The built programs on streams: a diff piped from morvel to ostrid in every
// form, a reader that goes away, and names that lead to pipes, devices and
// descriptors, which neither program ever replaces, renames or deletes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/applier_diffs.h"
#include "morvel/version.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-04-03";  // day 93
const std::string kMorvelBanner =
    "\n morvel - erstellt eine Diff-Datei aus alter und neuer Datei\n Version " MORVEL_VERSION_STRING "\n";

// A pipe whose ends reach a program only as its standard input or output.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    close_reading();
    close_writing();
  }
  int reading() const { return fds_[0]; }
  int writing() const { return fds_[1]; }
  void close_reading() { close(0); }
  void close_writing() { close(1); }

 private:
  void close(int end) {
    if (fds_[end] >= 0) ::close(fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2];
};

// A file opened for a program's standard input or output.
class OpenFile {
 public:
  OpenFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~OpenFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The elapsed time and the peak memory (-z) vary from run to run.
std::string without_timing(const std::string& output) {
  static const std::regex timing(R"(Verstrichene Zeit: \d+ Minuten und \d+ Sekunden\. \d+ KB/s\.)");
  static const std::regex memory(R"(Hoechster Speicherbedarf: \d+ KB\.)");
  return std::regex_replace(std::regex_replace(output, timing, "Verstrichene Zeit: T"), memory,
                            "Hoechster Speicherbedarf: M");
}

// An old and a new version that share most of their blocks.
void write_versions(const TempDir& dir, std::size_t size = 200'000) {
  const Bytes old_bytes = random_bytes(size, 7);
  Bytes new_bytes = old_bytes;
  new_bytes.insert(new_bytes.begin() + static_cast<std::ptrdiff_t>(size / 40), {'n', 'e', 'w'});
  for (std::size_t i = size / 2; i < size / 2 + size / 200; ++i) new_bytes[i] ^= 0x5A;
  write_file(dir / "old", old_bytes);
  write_file(dir / "new", new_bytes);
}

const std::vector<Names> kForms = {{}, {"-p"}, {"-z"}};

Names with(Names args, const Names& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// morvel ... - | ostrid ... -: the diff goes through the pipe alone, the
// report to standard error, and ostrid applies it as it comes, consuming the
// old file and leaving standard input alone.
TEST(StreamRun, DiffPipedFromMorvelToOstridInEveryForm) {
  for (const Names& form : kForms) {
    SCOPED_TRACE(testing::PrintToString(form));
    TempDir dir;
    write_versions(dir);
    Pipe pipe;
    const StartedProgram creator = start_program(morvel_path(), with({"old", "new", "-"}, form), dir.path().string(),
                                                 kToday, {}, Redirection{-1, pipe.writing()});
    const StartedProgram applier = start_program(ostrid_path(), {"old", "res.*", "-"}, dir.path().string(), kToday, {},
                                                 Redirection{pipe.reading(), -1});
    pipe.close_reading();
    pipe.close_writing();
    const ProgramResult created = finish_program(creator);
    const ProgramResult applied = finish_program(applier);

    EXPECT_EQ(created.exit_code, 0) << created.errors;
    // The second form tells what it works with; the plain one its blocks.
    const std::string plan = form == Names{"-z"} ? "\n Zweite Form: " : "\n Blockgroesse: ";
    EXPECT_EQ(created.errors.rfind(kMorvelBanner + "\n Tag des Jahres: 93" + plan, 0), 0u) << created.errors;
    EXPECT_NE(created.errors.find(" Berechne Unterschiede...\n\n Verstrichene Zeit: "), std::string::npos);
    EXPECT_EQ(applied.exit_code, 0) << applied.output;
    EXPECT_EQ(applied.output, kOstridBanner + " - - OK\n");
    EXPECT_EQ(applied.errors, "");
    EXPECT_EQ(dir.entries(), (Names{"new", "res.093"}));
    EXPECT_EQ(read_file(dir / "res.093"), read_file(dir / "new"));
  }
}

// On standard output the diff is byte for byte the file morvel writes under
// a name, check text included, though the stream cannot be rewritten; its
// report is the usual one, on standard error.
TEST(StreamRun, DiffOnStandardOutputIsTheDiffFileByteForByte) {
  for (const Names& form : kForms) {
    SCOPED_TRACE(testing::PrintToString(form));
    TempDir dir;
    write_versions(dir);
    const ProgramResult to_file =
        run_program(morvel_path(), with({"old", "new", "named.dif"}, form), dir.path().string(), kToday);
    ProgramResult to_stream;
    {
      const OpenFile out(dir / "streamed.dif", O_WRONLY | O_CREAT | O_EXCL);
      to_stream = run_program(morvel_path(), with({"old", "new", "-"}, form), dir.path().string(), kToday, {},
                              Redirection{-1, out.fd()});
    }
    ASSERT_EQ(to_file.exit_code, 0) << to_file.output;
    ASSERT_EQ(to_stream.exit_code, 0) << to_stream.errors;
    EXPECT_EQ(read_file(dir / "streamed.dif"), read_file(dir / "named.dif"));
    EXPECT_EQ(without_timing(to_stream.errors), without_timing(to_file.output));
    EXPECT_EQ(to_file.errors, "");
  }
}

// A diff from standard input gets every check a file gets: one cut short,
// or made against another old file, changes nothing.
TEST(StreamRun, DiffFromStandardInputThatFailsChangesNothing) {
  TempDir dir;
  write_versions(dir, 20'000);
  const Bytes old_bytes = read_file(dir / "old");
  const Bytes diff = chain_diff(93, old_bytes, read_file(dir / "new"));
  write_file(dir / "cut", slice(diff, 0, diff.size() / 2));
  write_file(dir / "other", chain_diff(93, bytes_of("another old file"), old_bytes));
  struct Case {
    const char* input;
    std::string output_after_banner;
    int exit_code;
  };
  const Case cases[] = {
      {"cut", " - - BAD CRC!\n", 1},
      {"other", " - - \n Die Datei 'old' hat eine falsche Groesse!\n", 2},
  };
  const Names entries = dir.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const OpenFile input(dir / c.input, O_RDONLY);
    const ProgramResult result =
        run_program(ostrid_path(), {"old", "res", "-"}, dir.path().string(), kToday, {}, Redirection{input.fd(), -1});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.output, kOstridBanner + c.output_after_banner);
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir / "old"), old_bytes);
  }
}

// A reader that goes away mid-stream is a failed write: the access message
// and its reason on standard error, exit code 1, and no file left behind.
TEST(StreamRun, ReaderThatGoesAwayEndsTheRunWithTheAccessMessage) {
  for (const Names& form : kForms) {
    SCOPED_TRACE(testing::PrintToString(form));
    TempDir dir;
    // Unrelated files: a diff of megabytes, far more than a pipe holds.
    write_file(dir / "old", random_bytes(2'000'000, 1));
    write_file(dir / "new", random_bytes(2'000'000, 2));
    Pipe pipe;
    const StartedProgram creator = start_program(morvel_path(), with({"old", "new", "-"}, form), dir.path().string(),
                                                 kToday, {}, Redirection{-1, pipe.writing()});
    pipe.close_writing();
    char first[1000];
    std::size_t got = 0;
    while (got < sizeof first) {
      const ssize_t n = ::read(pipe.reading(), first + got, sizeof first - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, sizeof first);
    pipe.close_reading();
    const ProgramResult result = finish_program(creator);

    EXPECT_EQ(result.exit_code, 1);
    const std::string end =
        "\n Kann nicht auf die Datei '-' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\nmorvel: -: Broken pipe\n";
    ASSERT_GE(result.errors.size(), end.size()) << result.errors;
    EXPECT_EQ(result.errors.substr(result.errors.size() - end.size()), end) << result.errors;
    EXPECT_EQ(dir.entries(), (Names{"new", "old"}));
  }
}

// What a name is on disk: its kind, its file, what a link says.
struct NameState {
  bool exists = false;
  mode_t mode = 0;
  ino_t inode = 0;
  dev_t device = 0;
  std::string target;
  bool operator==(const NameState&) const = default;
};

NameState state_of(const std::string& path) {
  NameState state;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.mode = info.st_mode;
  state.inode = info.st_ino;
  state.device = info.st_rdev;
  if (S_ISLNK(info.st_mode)) state.target = fs::read_symlink(path).string();
  return state;
}

// Writes bytes into a FIFO once a reader opens it; the test ends the wait
// by opening it itself where no reader came.
class FifoWriter {
 public:
  FifoWriter(std::string path, Bytes bytes)
      : path_(std::move(path)), thread_([this, bytes = std::move(bytes)] {
          const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          std::size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          ::close(fd);
        }) {}
  ~FifoWriter() {
    const int unblock = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }

 private:
  std::string path_;
  std::thread thread_;
};

// Names that lead to streams, each directly and through a link of its own:
// morvel refuses each as the diff's name, ostrid as the old file's and as
// the result's, and reads each that can be read as a diff; none is ever
// replaced, renamed or deleted, and nothing is left beside them.
TEST(StreamRun, NamesThatLeadToStreamsAreNeverReplacedRenamedOrDeleted) {
  ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  TempDir dir;
  write_versions(dir, 20'000);
  const Bytes old_bytes = read_file(dir / "old");
  const Bytes new_bytes = read_file(dir / "new");
  write_file(dir / "d.dif", chain_diff(93, old_bytes, new_bytes));
  // What standard input holds: a plain file, the way through /proc/self/fd/0
  // that once lost its link.
  write_file(dir / "input", read_file(dir / "d.dif"));

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/proc/self/fd/1", dir / "out-link");
  Names names = {"/dev/stdout", "/dev/stdin", "/dev/null", "out-link", "fifo"};
  // Devices of our own where the sandbox lets us make them: a null device,
  // and a loop device's node.
  if (::mknod((dir / "chardev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) names.push_back("chardev");
  if (::mknod((dir / "blockdev").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) names.push_back("blockdev");
  if (names.size() < 7) std::cout << "[ NOTE     ] devices cannot be made here: some cases left out\n";
  const Names streams = names;
  for (const std::string& name : streams) {
    const std::string link = "to-" + fs::path(name).filename().string();
    fs::create_symlink(name[0] == '/' ? name : dir / name, dir / link);
    names.push_back(link);
  }
  std::map<std::string, NameState> before;
  for (const std::string& name : names) before[name] = state_of(name[0] == '/' ? name : dir / name);
  const Names entries = dir.entries();

  const std::string leads = ": leads to a pipe, socket, terminal or device, which is never replaced";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const OpenFile input(dir / "input", O_RDONLY);
    const Redirection from_input{input.fd(), -1};
    const std::string at = dir.path().string();

    const ProgramResult created = run_program(morvel_path(), {"old", "new", name}, at, kToday, {}, from_input);
    EXPECT_EQ(created.exit_code, 1);
    EXPECT_EQ(created.output,
              kMorvelBanner + "\n Tag des Jahres: 93\n Die Datei '" + name + "' kann nicht erstellt werden.\n");
    EXPECT_EQ(created.errors, "morvel: " + name + leads + " (- is standard output)\n");

    const ProgramResult as_old = run_program(ostrid_path(), {name, "res", "d.dif"}, at, kToday, {}, from_input);
    EXPECT_EQ(as_old.exit_code, 1);
    EXPECT_EQ(as_old.output, kOstridBanner + "\n Auf die Datei '" + name + "' kann nicht zugegriffen werden.\n");
    EXPECT_EQ(as_old.errors, "ostrid: " + name + leads + " or deleted\n");

    const ProgramResult as_result = run_program(ostrid_path(), {"old", name, "d.dif"}, at, kToday, {}, from_input);
    EXPECT_EQ(as_result.exit_code, 1);
    EXPECT_EQ(as_result.output, kOstridBanner + "\n Falscher Parameter: " + name + "\n");
    EXPECT_EQ(as_result.errors, "ostrid: " + name + leads + " or deleted\n");

    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir / "old"), old_bytes);
    for (const auto& [other, state] : before)
      EXPECT_EQ(state_of(other[0] == '/' ? other : dir / other), state) << other;
  }

  // As the diff's name: read as a stream and left in place, whatever comes.
  struct Read {
    std::string name;
    std::string output_after_banner;
    int exit_code;
  };
  std::vector<Read> reads = {
      {"/dev/stdin", " /DEV/STDIN - OK\n", 0},
      {"to-stdin", " TO-STDIN - OK\n", 0},
      {"fifo", " FIFO - OK\n", 0},
      {"to-fifo", " TO-FIFO - OK\n", 0},
      {"/dev/null", " /DEV/NULL - \n Fehlerhafte Diff-Datei: /DEV/NULL\n", 3},
      {"to-null", " TO-NULL - \n Fehlerhafte Diff-Datei: TO-NULL\n", 3},
  };
  if (before.count("chardev") != 0) {
    reads.push_back({"chardev", " CHARDEV - \n Fehlerhafte Diff-Datei: CHARDEV\n", 3});
    reads.push_back({"to-chardev", " TO-CHARDEV - \n Fehlerhafte Diff-Datei: TO-CHARDEV\n", 3});
  }
  for (const Read& read : reads) {
    SCOPED_TRACE(read.name);
    const OpenFile input(dir / "input", O_RDONLY);
    std::optional<FifoWriter> writer;
    if (read.name.ends_with("fifo")) writer.emplace(dir / "fifo", read_file(dir / "d.dif"));

    const ProgramResult applied = run_program(ostrid_path(), {"old", "res", read.name}, dir.path().string(), kToday, {},
                                              Redirection{input.fd(), -1});
    writer.reset();

    EXPECT_EQ(applied.exit_code, read.exit_code) << applied.errors;
    EXPECT_EQ(applied.output, kOstridBanner + read.output_after_banner);
    if (read.exit_code == 0) {
      EXPECT_EQ(read_file(dir / "res"), new_bytes);
      EXPECT_FALSE(file_exists(dir / "old"));
      fs::remove(dir / "res");
      write_file(dir / "old", old_bytes);
    } else {
      EXPECT_EQ(applied.errors, "ostrid: " + read.name + ": the diff ends inside its header\n");
    }
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir / "old"), old_bytes);
    for (const auto& [other, state] : before)
      EXPECT_EQ(state_of(other[0] == '/' ? other : dir / other), state) << other;
  }
}

// "-" stands for the standard streams where the diff goes; as the old or
// new file it is refused before anything is read or changed.
TEST(StreamRun, DashIsTheDiffsNameOnly) {
  TempDir dir;
  write_versions(dir, 20'000);
  write_file(dir / "d.dif", chain_diff(93, read_file(dir / "old"), read_file(dir / "new")));
  const OpenFile input(dir / "d.dif", O_RDONLY);
  struct Case {
    std::string program;
    Names args;
    std::string message;
    std::string reason;
  };
  const Case cases[] = {
      {morvel_path(),
       {"-", "new", "x.dif"},
       "\n Falscher Parameter: -\n",
       "morvel: -: only the diff can be a stream\n"},
      {morvel_path(),
       {"old", "-", "x.dif"},
       "\n Falscher Parameter: -\n",
       "morvel: -: only the diff can be a stream\n"},
      {ostrid_path(),
       {"-", "res", "d.dif"},
       "\n Falscher Parameter: -\n",
       "ostrid: -: only the diff can be a stream\n"},
      {ostrid_path(),
       {"old", "-", "d.dif"},
       "\n Falscher Parameter: -\n",
       "ostrid: -: only the diff can be a stream\n"},
  };
  const Names entries = dir.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult result =
        run_program(c.program, c.args, dir.path().string(), kToday, {}, Redirection{input.fd(), -1});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.ends_with(c.message)) << result.output;
    EXPECT_EQ(result.errors, c.reason);
    EXPECT_EQ(dir.entries(), entries);
  }
}

}  // namespace
}  // namespace morvel_core::test
