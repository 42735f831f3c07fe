// Running ostrid again after a run that could not finish: killed, or stopped
// by a failure it could not get past, or done with files it could not
// delete. The rerun finishes the chain where it can tell what happened, and
// otherwise stops with every version still on disk; it never takes one
// version for another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-04-03";  // day 93; the diffs are of days 1 to 3
constexpr int kKilled = 128 + 9;

std::string cannot_access(const std::string& name) {
  return "\n Kann nicht auf die Datei '" + name + "' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
}

// The check text morvel would write into the diff from old_file to new_file.
std::string check_text_of(const Bytes& old_file, const Bytes& new_file) {
  MemorySource old_source(old_file), new_source(new_file);
  return compose_check_text(CheckText{hash_of(old_source), hash_of(new_source), new_file.size()});
}

Names with_shim(Names settings) {
  settings.insert(settings.begin(), "LD_PRELOAD=" + fault_shim_path());
  return settings;
}

class Rerun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0); }
  std::string at(const std::string& name) const { return dir / name; }
  ProgramResult ostrid(const Names& args, const Names& environment = {}) {
    return run_program(ostrid_path(), args, dir.path().string(), kToday, environment);
  }
  void clear() {
    for (const std::string& name : dir.entries()) std::filesystem::remove_all(at(name));
  }

  TempDir dir;
};

// An update in place swaps the old file and its result in one rename. A run
// stopped just before it, or whose swap failed, leaves the old file under
// the name and the checked result at the temporary name; one stopped just
// after it, the other way round. Where the diff undoes itself (two blocks
// exchanged: applied to the result it gives back the old file) and carries
// no check text, the file CRC cannot tell the two states apart: the rerun
// must not guess, for a wrong guess deletes the diff and leaves the old
// version under the name, reported OK.
TEST_F(Rerun, InterruptedSwapIsFinishedOnlyWhereTheStateCanBeTold) {
  const Bytes a = random_bytes(4096, 1), b = random_bytes(4096, 2);
  const Bytes old_file = concat(a, b);
  const Bytes swapped = concat(b, a);
  const Bytes other = random_bytes(9000, 3);
  struct Diff {
    const char* what;
    Bytes bytes;
    Bytes result;
    bool undecidable;
  };
  const DiffBytes exchange = DiffBytes(1, 8192, 4096).copy(1, 1).copy(1, 0);
  const DiffBytes exchange_checked = DiffBytes(1, 8192, 4096, check_text_of(old_file, swapped)).copy(1, 1).copy(1, 0);
  const Diff diffs[] = {
      {"blocks exchanged, no check text", exchange.rebuilding(swapped), swapped, true},
      {"blocks exchanged, with a check text", exchange_checked.rebuilding(swapped), swapped, false},
      {"an ordinary diff", chain_diff(1, old_file, other), other, false},
  };
  struct Interruption {
    const char* what;
    Names environment;
    int exit_code;
  };
  const Interruption interruptions[] = {
      {"killed before the swap", with_shim({"FAULT_EVENT_CALLS=rename", "FAULT_EVENT_AT=1"}), kKilled},
      {"the swap failed", with_shim({"FAULT_FILE=file", "FAULT_RENAME_ERRNO=EIO"}), 1},
      {"killed after the swap", with_shim({"FAULT_EVENT_CALLS=unlink", "FAULT_EVENT_AT=1"}), kKilled},
  };
  for (const Diff& d : diffs) {
    for (const Interruption& i : interruptions) {
      SCOPED_TRACE(std::string(d.what) + ", " + i.what);
      clear();
      write_file(at("file"), old_file);
      write_file(at("d.1"), d.bytes);
      const ProgramResult first = ostrid({"file", "file", "d.*"}, i.environment);
      ASSERT_EQ(first.exit_code, i.exit_code) << first.output;
      ASSERT_EQ(dir.entries(), (Names{"_ostrid.tmp", "d.1", "file"}));

      const ProgramResult rerun = ostrid({"file", "file", "d.*"});

      if (d.undecidable) {
        EXPECT_EQ(rerun.output, kOstridBanner + " D.1 - " + cannot_access("_ostrid.tmp"));
        EXPECT_EQ(rerun.exit_code, 1);
        EXPECT_EQ(rerun.errors,
                  "ostrid: Ob 'file' oder '_ostrid.tmp' die neue Version ist, ist ohne Pruef-Text nicht zu erkennen; "
                  "beide bleiben.\nostrid: _ostrid.tmp: a stopped run left two files that each rebuild the other\n");
        EXPECT_EQ(dir.entries(), (Names{"_ostrid.tmp", "d.1", "file"}));
        const Bytes named = read_file(at("file")), temp = read_file(at("_ostrid.tmp"));
        EXPECT_TRUE((named == old_file && temp == d.result) || (named == d.result && temp == old_file));
        EXPECT_EQ(read_file(at("d.1")), d.bytes);
      } else {
        EXPECT_EQ(rerun.output, kOstridBanner + " D.1 - OK\n");
        EXPECT_EQ(rerun.exit_code, 0);
        EXPECT_EQ(dir.entries(), (Names{"file"}));
        EXPECT_EQ(read_file(at("file")), d.result);
      }
    }
  }
}

// Once the result bears its name, the directory is synced so that the
// rename survives a crash. Where that fails, nothing may be deleted for it:
// the step stops with the rename message, and the rerun finishes the chain.
TEST_F(Rerun, FailedSyncAfterTheRenameStopsBeforeAnythingIsDeleted) {
  const Bytes v0 = random_bytes(5000, 1), v1 = random_bytes(5100, 2), v2 = random_bytes(5200, 3);
  struct Case {
    const char* what;
    Names args;
    std::string first_result;
    Names left;  // after the failure
    std::string last_result;
  };
  const Case cases[] = {
      {"own names", {"data.000", "data.*", "d.*"}, "data.001", {"d.1", "d.2", "data.000", "data.001"}, "data.002"},
      {"in place", {"file", "file", "d.*"}, "file", {"_ostrid.tmp", "d.1", "d.2", "file"}, "file"},
  };
  for (const Case& c : cases) {
    for (const std::string error : {"EIO", "ENOSPC"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + error);
      clear();
      write_file(at(c.args[0]), v0);
      write_file(at("d.1"), chain_diff(1, v0, v1));
      write_file(at("d.2"), chain_diff(2, v1, v2));

      const ProgramResult failed = ostrid(c.args, with_shim({"FAULT_DIR_FSYNC_ERRNO=" + error}));

      EXPECT_EQ(failed.output,
                kOstridBanner + " D.1 - OK\n\n Konnte '_ostrid.tmp' nicht nach '" + c.first_result + "' umbenennen.");
      EXPECT_EQ(failed.exit_code, 1);
      EXPECT_EQ(dir.entries(), c.left);
      EXPECT_EQ(read_file(at(c.first_result)), v1);

      const ProgramResult rerun = ostrid(c.args);

      EXPECT_EQ(rerun.output, kOstridBanner + " D.1 - OK\n D.2 - OK\n");
      EXPECT_EQ(rerun.exit_code, 0);
      EXPECT_EQ(dir.entries(), (Names{c.last_result}));
      EXPECT_EQ(read_file(at(c.last_result)), v2);
    }
  }
}

// A diff that cannot be deleted once applied (a directory the user may read
// but not write, say) leaves the step done: exit code 0, and a warning on
// standard error. The next run recognises such spent diffs at the front of
// its chain by their check texts, deletes them, and goes on.
TEST_F(Rerun, SpentDiffsThatCannotBeDeletedAreToldAndRecognisedNextTime) {
  const std::vector<Bytes> v = {random_bytes(4000, 1), random_bytes(4100, 2), random_bytes(4200, 3),
                                random_bytes(4300, 4)};
  const auto diff = [&](int k, bool check_text) {
    return chain_diff(static_cast<std::uint16_t>(k), v[k - 1], v[k], check_text ? check_text_of(v[k - 1], v[k]) : "");
  };
  const auto warning = [](const std::string& name) {
    return "ostrid: Warnung: Die angewandte Diff-Datei '" + name + "' kann nicht geloescht werden: Permission denied\n";
  };
  struct Case {
    const char* what;
    bool check_text;
    bool new_diff;  // a third diff arrives before the next run
    std::string output;
    int exit_code;
    Names left;
  };
  const Case cases[] = {
      {"with check texts and a new diff", true, true, " D.1.DIF - OK\n D.2.DIF - OK\n D.3.DIF - OK\n", 0, {"data.003"}},
      {"with check texts alone", true, false, " D.1.DIF - OK\n D.2.DIF - OK\n", 0, {"data.002"}},
      // Without a check text nothing shows that a diff is spent.
      {"without check texts",
       false,
       true,
       " D.1.DIF - \n Die Datei 'data.002' hat eine falsche Groesse!\n",
       2,
       {"d.1.dif", "d.2.dif", "d.3.dif", "data.002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    write_file(at("data.000"), v[0]);
    write_file(at("d.1.dif"), diff(1, c.check_text));
    write_file(at("d.2.dif"), diff(2, c.check_text));

    const ProgramResult first =
        ostrid({"data.000", "data.*", "d.*.dif"}, with_shim({"FAULT_FILE=.dif", "FAULT_UNLINK_ERRNO=EACCES"}));

    EXPECT_EQ(first.output, kOstridBanner + " D.1.DIF - OK\n D.2.DIF - OK\n");
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.errors, warning("d.1.dif") + warning("d.2.dif"));
    EXPECT_EQ(dir.entries(), (Names{"d.1.dif", "d.2.dif", "data.002"}));
    EXPECT_EQ(read_file(at("data.002")), v[2]);

    if (c.new_diff) write_file(at("d.3.dif"), diff(3, c.check_text));
    const ProgramResult next = ostrid({"data.*", "data.*", "d.*.dif"});

    EXPECT_EQ(next.output, kOstridBanner + c.output);
    EXPECT_EQ(next.exit_code, c.exit_code);
    // Nothing but the reason of a failure.
    const std::string reason = "ostrid: data.002: not the size of the old file the diff was made against\n";
    EXPECT_EQ(next.errors, c.exit_code == 2 ? reason : std::string());
    EXPECT_EQ(dir.entries(), c.left);
    const std::string& last = c.left.back();
    EXPECT_EQ(read_file(at(last)), v[last == "data.003" ? 3 : 2]);
  }
}

// The old file of a chain's first step is consumed by it: a chain given that
// file by name cannot be rerun by the same command once its first step is
// done, and says so, with the way on. A pattern for the old file, as the
// README shows, finds whichever version is there and reruns.
TEST_F(Rerun, ChainGivenItsOldFileByNameTellsHowToGoOnAfterAKill) {
  const Bytes v0 = random_bytes(3000, 1), v1 = random_bytes(3100, 2), v2 = random_bytes(3200, 3);
  write_file(at("db.000"), v0);
  write_file(at("d.1"), chain_diff(1, v0, v1));
  write_file(at("d.2"), chain_diff(2, v1, v2));
  // Killed as its second step begins.
  const ProgramResult killed =
      ostrid({"db.000", "db.*", "d.*"},
             with_shim({"FAULT_EVENT_CALLS=create", "FAULT_EVENT_FILE=_ostrid.tmp", "FAULT_EVENT_AT=2"}));
  ASSERT_EQ(killed.exit_code, kKilled) << killed.output;
  ASSERT_EQ(dir.entries(), (Names{"d.2", "db.001"}));

  const ProgramResult same = ostrid({"db.000", "db.*", "d.*"});

  EXPECT_EQ(same.output, kOstridBanner + "\n Auf die Datei 'db.000' kann nicht zugegriffen werden.\n");
  EXPECT_EQ(same.exit_code, 1);
  EXPECT_EQ(same.errors,
            "ostrid: 'db.000' ist schon verbraucht, 'db.001' ist ein Ergebnis dieser Kette: mit 'db.*' als alter "
            "Datei setzt derselbe Aufruf sie fort.\nostrid: db.000: No such file or directory\n");
  EXPECT_EQ(dir.entries(), (Names{"d.2", "db.001"}));

  // A name that was never there is only that.
  const ProgramResult typo = ostrid({"db.00", "new.*", "d.*"});
  EXPECT_EQ(typo.output, kOstridBanner + "\n Auf die Datei 'db.00' kann nicht zugegriffen werden.\n");
  EXPECT_EQ(typo.errors, "ostrid: db.00: No such file or directory\n");

  const ProgramResult documented = ostrid({"db.*", "db.*", "d.*"});

  EXPECT_EQ(documented.output, kOstridBanner + " D.2 - OK\n");
  EXPECT_EQ(documented.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"db.002"}));
  EXPECT_EQ(read_file(at("db.002")), v2);
}

}  // namespace
}  // namespace morvel_core::test
