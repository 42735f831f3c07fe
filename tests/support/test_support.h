#pragma once
// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, and running a built program with its output captured.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "morvel/version.h"

namespace morvel_core::test {

// The first lines ostrid prints on every run.
inline const std::string kOstridBanner =
    "\n ostrid - baut die neue Datei aus alter Datei und Diff-Dateien\n"
    " Version " MORVEL_VERSION_STRING "\n";

using Bytes = std::vector<std::uint8_t>;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  // In the directory under instead of the system's temporary directory.
  explicit TempDir(const std::filesystem::path& under);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

Bytes bytes_of(const std::string& text);
// The n bytes from from, as far as bytes holds them.
inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t n) {
  from = std::min(from, bytes.size());
  n = std::min(n, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}
// The parts one after another.
inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Deterministic pseudo-random bytes.
Bytes random_bytes(std::size_t n, std::uint64_t seed);
// Version n of a database of fixed size (64 KiB): each version rewrites a
// page of the one before.
Bytes database_version(int n);

struct ProgramResult {
  int exit_code = -1;
  std::string output;  // standard output, where it was collected
  std::string errors;  // standard error
};

// Where a program's standard input and output lead instead of the test's
// own input and a pipe that collects the output: descriptors the test
// holds (a pipe's end, a file), which the program gets copies of.
struct Redirection {
  int input = -1;
  int output = -1;
};

// Another user for a program to run as: its user and group ids, and its
// supplementary groups. The default runs it as the test itself.
struct RunAs {
  long uid = -1;
  long gid = -1;
  std::vector<unsigned> groups;
};

// Runs program with args in directory cwd. When date is not empty
// ("YYYY-MM-DD"), the program runs under faketime at noon of that day.
// environment holds "NAME=VALUE" entries added to the program's own.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& date = "", const std::vector<std::string>& environment = {},
                          Redirection redirection = {}, const RunAs& as = {});

// The same in two halves, for tests that act while the program runs.
struct StartedProgram {
  int pid = -1;
  int output_fd = -1;  // its standard output; -1 where it was redirected
  int error_fd = -1;   // its standard error
};
StartedProgram start_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& date = "", const std::vector<std::string>& environment = {},
                             Redirection redirection = {}, const RunAs& as = {});

// Runs f in a child process as another user (see RunAs); whether it returned
// true there. For tests that play a second user sharing a directory.
bool run_as(const RunAs& as, const std::function<bool()>& f);
// Whether the tests can play other users: they run as root, and the built
// programs can be run by another user (their directories let everyone in).
bool can_switch_users();
// Waits until the program has stopped itself (SIGSTOP); false when it ended
// instead.
bool wait_until_stopped(const StartedProgram& started);
void continue_program(const StartedProgram& started);
// Collects its output and errors (passing the errors on to the test's own
// standard error, where a sanitizer's report then shows) and waits for its
// end.
ProgramResult finish_program(const StartedProgram& started);

// Paths of the built programs and of a fixture file.
std::string morvel_path();
std::string ostrid_path();
std::string fixture_path(const std::string& name);
// The fault-injecting library (tests/fault_shim.c) to preload into a program.
std::string fault_shim_path();

}  // namespace morvel_core::test
