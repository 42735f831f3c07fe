#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace morvel_core::test {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& under) {
  std::string pattern = (under / "mo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may take away permissions; give them back so that removal works.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) { write_file(path, bytes_of(text)); }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

Bytes database_version(int n) {
  Bytes bytes = random_bytes(64 * 1024, 7);
  for (int day = 1; day <= n; ++day) {
    const Bytes page = random_bytes(1024, 50 + static_cast<std::uint64_t>(day));
    std::copy(page.begin(), page.end(), bytes.begin() + 1024 * (day * 5 % 64));
  }
  return bytes;
}

namespace {

// Where faketime's wrapper finds its library; ld.so expands $LIB.
constexpr char kFaketimeLibrary[] = "/usr/$LIB/faketime/libfaketime.so.1";

// A sanitized program refuses to run with another library preloaded ahead of
// the sanitizer's runtime (faketime's, the fault shim) unless told to.
void allow_preloading() {
  const char* current = ::getenv("ASAN_OPTIONS");
  std::string options = current != nullptr ? current : "";
  if (options.find("verify_asan_link_order") != std::string::npos) return;
  if (!options.empty()) options += ':';
  options += "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// In a child process: becomes the user as names, or ends the child.
void become(const RunAs& as) {
  if (as.uid < 0) return;
  std::vector<gid_t> groups(as.groups.begin(), as.groups.end());
  const gid_t gid = static_cast<gid_t>(as.gid < 0 ? as.uid : as.gid);
  const uid_t uid = static_cast<uid_t>(as.uid);
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0) {
    ::_exit(124);
  }
}

}  // namespace

bool can_switch_users() {
  if (::geteuid() != 0) return false;
  const std::string programs[] = {ostrid_path(), morvel_path()};
  return run_as(RunAs{65534, 65534, {}}, [&] {
    for (const std::string& program : programs) {
      if (::access(program.c_str(), X_OK) != 0) return false;
    }
    return true;
  });
}

bool run_as(const RunAs& as, const std::function<bool()>& f) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    become(as);
    ::_exit(f() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Reads both descriptors to their ends, as the data comes, so that neither
// pipe fills while the other is read.
void read_both(int output_fd, int error_fd, std::string& output, std::string& errors) {
  pollfd fds[2] = {{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}};
  std::string* into[2] = {&output, &errors};
  int open = (output_fd >= 0) + (error_fd >= 0);
  if (output_fd < 0) fds[0].fd = -1;
  if (error_fd < 0) fds[1].fd = -1;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

StartedProgram start_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& date, const std::vector<std::string>& environment,
                             Redirection redirection, const RunAs& as) {
  std::vector<std::string> argv_text;
  std::vector<std::string> settings = environment;
  if (!date.empty()) {
    // faketime's library preloaded as its wrapper would, but without the
    // wrapper: tests signal the program and read its own exit status, and
    // the wrapper's named semaphores, left behind by killed runs, make later
    // wrappers fail once a process number comes round again.
    settings.push_back("FAKETIME=@" + date + " 12:00:00");
    settings.push_back(std::string("LD_PRELOAD=") + kFaketimeLibrary);
  }
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  int error_fds[2];
  if ((redirection.output < 0 && ::pipe2(pipe_fds, O_CLOEXEC) != 0) || ::pipe2(error_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 leaves the copies open across exec; the originals close there.
    ::dup2(redirection.output >= 0 ? redirection.output : pipe_fds[1], 1);
    ::dup2(error_fds[1], 2);
    if (redirection.input >= 0) ::dup2(redirection.input, 0);
    become(as);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    bool preloads = !date.empty();
    for (const std::string& entry : settings) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string::npos) ::_exit(125);
      const std::string name = entry.substr(0, equals);
      std::string value = entry.substr(equals + 1);
      const char* earlier = ::getenv(name.c_str());
      // Preloaded libraries add up; the first named comes first.
      if (name == "LD_PRELOAD" && earlier != nullptr && *earlier != '\0') value = std::string(earlier) + ":" + value;
      ::setenv(name.c_str(), value.c_str(), 1);
      if (name == "LD_PRELOAD") preloads = true;
    }
    if (preloads) allow_preloading();
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  ::close(error_fds[1]);
  return StartedProgram{pid, pipe_fds[0], error_fds[0]};
}

bool wait_until_stopped(const StartedProgram& started) {
  int status = 0;
  while (::waitpid(started.pid, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSTOPPED(status);
}

void continue_program(const StartedProgram& started) { ::kill(started.pid, SIGCONT); }

ProgramResult finish_program(const StartedProgram& started) {
  ProgramResult result;
  read_both(started.output_fd, started.error_fd, result.output, result.errors);
  if (started.output_fd >= 0) ::close(started.output_fd);
  if (started.error_fd >= 0) ::close(started.error_fd);
  // What the sanitizers find must not vanish with the rest of the errors.
  if (result.errors.find("Sanitizer") != std::string::npos ||
      result.errors.find("runtime error:") != std::string::npos) {
    std::fwrite(result.errors.data(), 1, result.errors.size(), stderr);
  }
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status)) {
    // faketime's library keeps a semaphore and a shared memory object per
    // process and removes them at exit; a killed run leaves them behind.
    const std::string pid = std::to_string(started.pid);
    ::unlink(("/dev/shm/sem.faketime_sem_" + pid).c_str());
    ::unlink(("/dev/shm/faketime_shm_" + pid).c_str());
  }
  return result;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& date, const std::vector<std::string>& environment, Redirection redirection,
                          const RunAs& as) {
  return finish_program(start_program(program, args, cwd, date, environment, redirection, as));
}

std::string morvel_path() {
  const char* other = std::getenv("MO_MORVEL");
  return other != nullptr && *other != '\0' ? other : MO_MORVEL_PATH;
}
std::string ostrid_path() {
  // Another build can be put to the same tests, an older one for instance.
  const char* other = std::getenv("MO_OSTRID");
  return other != nullptr && *other != '\0' ? other : MO_OSTRID_PATH;
}
std::string fixture_path(const std::string& name) { return std::string(MO_FIXTURES_PATH) + "/" + name; }
std::string fault_shim_path() { return MO_FAULT_SHIM_PATH; }

}  // namespace morvel_core::test
