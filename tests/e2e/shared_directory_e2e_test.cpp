// The programs in a directory they share with other users, who may plant
// files at the names the programs use, hold them open, and read whatever
// they are let read. Played by the tests as other user ids, which needs
// root; skipped elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-04-03";  // day 93
constexpr unsigned kOtherUser = 65534;   // the neighbour
constexpr unsigned kUser = 4000;         // a user who runs the programs
constexpr unsigned kGroup = 3000;        // a group of the shared directory

const RunAs kAsRoot{};
const RunAs kAsUser{kUser, kUser, {}};

std::string cannot_access(const std::string& name) {
  return "\n Kann nicht auf die Datei '" + name + "' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

// Whether the user (and group) may open the file for reading.
bool can_read(const std::string& path, unsigned uid, unsigned gid) {
  return run_as(RunAs{uid, gid, {}}, [&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  });
}

// An ACL as the kernel keeps it in its extended attribute: entries of tag,
// permissions and id, sorted by tag and id.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

bool set_acl(const std::string& path, const char* attribute, const std::vector<AclEntry>& entries) {
  Bytes value = {2, 0, 0, 0};  // version 2
  for (const AclEntry& e : entries) {
    const std::uint8_t entry[8] = {
        static_cast<std::uint8_t>(e.tag),         static_cast<std::uint8_t>(e.tag >> 8),
        static_cast<std::uint8_t>(e.permissions), static_cast<std::uint8_t>(e.permissions >> 8),
        static_cast<std::uint8_t>(e.id),          static_cast<std::uint8_t>(e.id >> 8),
        static_cast<std::uint8_t>(e.id >> 16),    static_cast<std::uint8_t>(e.id >> 24)};
    value.insert(value.end(), entry, entry + 8);
  }
  return ::setxattr(path.c_str(), attribute, value.data(), value.size(), 0) == 0;
}

// Read and write for the neighbour, besides the owner and the owning group.
const std::vector<AclEntry> kNeighbourMayRead = {
    {kUserObj, 6, kNoId}, {kNamedUser, 6, kOtherUser}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}};

class SharedDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0); }
  void SetUp() override {
    if (!can_switch_users()) GTEST_SKIP() << "playing other users needs root, and programs they can run";
    // Every user may reach the directory and write in it.
    ::chmod(base.path().c_str(), 0755);
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    if (!run_as(RunAs{kOtherUser, kOtherUser, {}}, [&] { return ::access(shared.c_str(), W_OK | X_OK) == 0; })) {
      GTEST_SKIP() << "the temporary directory is out of other users' reach";
    }
  }
  std::string at(const std::string& name) const { return shared + "/" + name; }
  // A file of the given owner and mode.
  void make(const std::string& name, const Bytes& bytes, unsigned uid, unsigned gid, unsigned mode) {
    write_file(at(name), bytes);
    ASSERT_EQ(::chown(at(name).c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
  }
  Names entries() const {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void clear() {
    for (const std::string& name : entries()) std::filesystem::remove_all(at(name));
  }
  ProgramResult ostrid(const Names& args, const RunAs& as = {}, const Names& environment = {}) {
    return run_program(ostrid_path(), args, shared, kToday, environment, {}, as);
  }

  TempDir base;
  std::string shared = base / "shared";
  const Bytes v0 = random_bytes(60'000, 1);
  const Bytes v1 = concat(slice(v0, 0, 40'000), random_bytes(30'000, 2));
};

// A file at the temporary name that the run did not create never receives
// the result: whoever holds it open would read the new version, or change it
// after its check. Another user's is refused, root's run included; one of
// our own is deleted and the temporary file made anew.
TEST_F(SharedDirectory, FileLeftAtTheTemporaryNameNeverTakesTheResult) {
  struct Case {
    const char* what;
    RunAs runner;
    unsigned planter;  // who owns the file at the temporary name
    unsigned mode;     // its mode
    Names environment;
    bool refused;
  };
  const Names truncation_fails = {"LD_PRELOAD=" + fault_shim_path(), "FAULT_FILE=_ostrid.tmp",
                                  "FAULT_TRUNCATE_ERRNO=EIO"};
  const Case cases[] = {
      {"another user's, held open, run by root", kAsRoot, kOtherUser, 0600, {}, true},
      {"another user's, open to all, run by a user", kAsUser, kOtherUser, 0666, {}, true},
      {"another user's, private, run by a user", kAsUser, kOtherUser, 0600, {}, true},
      {"root's, run by a user", kAsUser, 0, 0666, {}, true},
      {"our own, run by root", kAsRoot, 0, 0666, {}, false},
      {"our own, run by a user", kAsUser, kUser, 0644, {}, false},
      // Nothing is emptied any more: a file that could not be is no obstacle.
      {"our own, which could not be emptied", kAsRoot, 0, 0600, truncation_fails, false},
  };
  const Bytes planted = bytes_of("planted by somebody, and held open");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    const unsigned owner = c.runner.uid < 0 ? 0 : kUser;
    make("data", v0, owner, owner, 0600);
    make("d.1", chain_diff(1, v0, v1), owner, owner, 0600);
    make("_ostrid.tmp", planted, c.planter, c.planter, c.mode);
    const int held = ::open(at("_ostrid.tmp").c_str(), O_RDWR);
    ASSERT_GE(held, 0);

    const ProgramResult result = ostrid({"data", "data.*", "d.*"}, c.runner, c.environment);

    if (c.refused) {
      EXPECT_EQ(result.output, kOstridBanner + " D.1 - " + cannot_access("_ostrid.tmp"));
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(entries(), (Names{"_ostrid.tmp", "d.1", "data"}));
      EXPECT_EQ(read_file(at("data")), v0);
      EXPECT_EQ(status_of(at("_ostrid.tmp")).st_uid, c.planter);
    } else {
      EXPECT_EQ(result.output, kOstridBanner + " D.1 - OK\n");
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(entries(), (Names{"data.001"}));
      EXPECT_EQ(read_file(at("data.001")), v1);
      EXPECT_EQ(status_of(at("data.001")).st_mode & 07777, 0600u);
      EXPECT_EQ(status_of(at("data.001")).st_uid, owner);
    }
    // Through the descriptor held all along: the planted bytes, and nothing
    // of the data.
    struct stat info;
    ASSERT_EQ(::fstat(held, &info), 0);
    Bytes seen(static_cast<std::size_t>(info.st_size));
    EXPECT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
    EXPECT_EQ(seen, planted);
    ::close(held);
  }
}

// In a set-group-ID directory a new file takes the directory's group. A
// result whose old file's group cannot be carried over must not give that
// group what the old file gave its own: its group bits go.
TEST_F(SharedDirectory, ResultNeverGivesAGroupMoreThanTheOldFileDid) {
  ASSERT_EQ(::chown(shared.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02777), 0);
  struct Case {
    const char* what;
    RunAs runner;
    unsigned group;  // the result's
    unsigned mode;
  };
  const Case cases[] = {
      // The user is no member of the old file's group 4000.
      {"a user, the group not carried", RunAs{kUser, kUser + 1, {}}, kGroup, 0600},
      {"root, who carries the group", kAsRoot, kUser, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    make("data", v0, kUser, kUser, 0640);
    make("d.1", chain_diff(1, v0, v1), kUser, kUser, 0640);

    const ProgramResult result = ostrid({"data", "data.*", "d.*"}, c.runner);

    ASSERT_EQ(result.exit_code, 0) << result.output;
    const struct stat info = status_of(at("data.001"));
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_FALSE(can_read(at("data.001"), kOtherUser, kGroup)) << "a member of the directory's group";
  }
}

// A default ACL on the directory is inherited by every new file; once the
// result's group bits are set (which an ACL takes as its mask) it would let
// in whom it names. The result grants what the old file granted: no more,
// whether it had an ACL of its own or not. The temporary file is private.
TEST_F(SharedDirectory, ResultGrantsWhatTheOldFileGrantedWhateverTheDirectorysDefaultAcl) {
  if (!set_acl(shared, "system.posix_acl_default", kNeighbourMayRead)) {
    GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
  }
  struct Case {
    const char* what;
    bool old_file_acl;
  };
  for (const Case& c : {Case{"old file without an ACL", false}, Case{"old file with one", true}}) {
    SCOPED_TRACE(c.what);
    clear();
    make("data", v0, 0, 0, 0640);
    if (c.old_file_acl) {
      ASSERT_TRUE(set_acl(at("data"), "system.posix_acl_access", kNeighbourMayRead));
    } else {
      ASSERT_EQ(::removexattr(at("data").c_str(), "system.posix_acl_access") == 0 || errno == ENODATA, true);
    }
    ASSERT_EQ(can_read(at("data"), kOtherUser, kOtherUser), c.old_file_acl);
    // With an ACL, the group bits are its mask.
    const unsigned old_mode = status_of(at("data")).st_mode & 07777;
    make("d.1", chain_diff(1, v0, v1), 0, 0, 0600);
    const StartedProgram run =
        start_program(ostrid_path(), {"data", "data.*", "d.*"}, shared, kToday,
                      {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_ACTION=stop", "FAULT_EVENT_CALLS=write",
                       "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=1"});
    if (!wait_until_stopped(run)) {
      ADD_FAILURE() << "the run did not stop:\n" << finish_program(run).output;
      continue;
    }
    EXPECT_FALSE(can_read(at("_ostrid.tmp"), kOtherUser, kOtherUser)) << "while the result is rebuilt";
    continue_program(run);
    const ProgramResult result = finish_program(run);

    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(status_of(at("data.001")).st_mode & 07777, old_mode);
    EXPECT_EQ(can_read(at("data.001"), kOtherUser, kOtherUser), c.old_file_acl);
  }
}

// morvel's diff is written under a temporary name and renamed when
// complete. Anyone who opens it meanwhile keeps the descriptor and reads the
// whole diff later: it is private from its creation, and takes its final
// permissions only when complete, never wider than those of the diff it
// replaces.
TEST_F(SharedDirectory, MorvelsTemporaryDiffIsPrivateUntilComplete) {
  const mode_t umask = ::umask(022);
  ::umask(umask);
  struct Case {
    const char* what;
    int earlier_mode;  // of the diff it replaces; -1 for none
    unsigned final_mode;
  };
  const Case cases[] = {
      {"replacing a private diff", 0600, 0600},
      {"replacing a diff for the group", 0640, 0640},
      {"new", -1, 0666 & ~umask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    make("old", v0, 0, 0, 0600);
    make("new", v1, 0, 0, 0600);
    if (c.earlier_mode >= 0) make("x.dif", bytes_of("an earlier diff"), 0, 0, static_cast<unsigned>(c.earlier_mode));
    // Stopped at the first change of the temporary file's mode or contents.
    const StartedProgram run =
        start_program(morvel_path(), {"old", "new", "x.dif"}, shared, kToday,
                      {"LD_PRELOAD=" + fault_shim_path(), "FAULT_EVENT_ACTION=stop", "FAULT_EVENT_CALLS=chmod,write",
                       "FAULT_EVENT_FILE=.tmp", "FAULT_EVENT_AT=1"});
    if (!wait_until_stopped(run)) {
      ADD_FAILURE() << "the run did not stop:\n" << finish_program(run).output;
      continue;
    }
    std::string temp;
    for (const std::string& name : entries()) {
      if (name.rfind(".morvel-", 0) == 0) temp = at(name);
    }
    EXPECT_FALSE(temp.empty());
    if (!temp.empty()) {
      EXPECT_EQ(status_of(temp).st_mode & 07777, 0600u);
      EXPECT_FALSE(can_read(temp, kOtherUser, kOtherUser));
    }
    continue_program(run);
    const ProgramResult result = finish_program(run);

    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(status_of(at("x.dif")).st_mode & 07777, c.final_mode);
    EXPECT_EQ(entries(), (Names{"new", "old", "x.dif"}));
  }
}

}  // namespace
}  // namespace morvel_core::test
