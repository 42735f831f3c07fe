// One step of a chain in-process, as ostrid runs it: what it rebuilds, what
// it prints, the exit code it ends with and what it leaves on disk.
#include "support/ostrid_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/applier_diffs.h"
#include "cli/console.h"
#include "cli/run_failure.h"
#include "files/left_behind.h"
#include "morvel_core/apply.h"
#include "morvel_core/limits.h"
#include "morvel_core/stream.h"
#include "platform/file.h"
#include "step_report.h"
#include "support/capturing_console.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
using namespace morvel_core::platform;
using namespace morvel_core::cli;
namespace {

// Runs one step of a diff chain on real files in a temporary directory and pins the exit code, the
// printed text and what is on disk afterwards. A test writes an old file and a diff, mostly built
// with DiffBytes, may point the fixture's names elsewhere, and then compares the Outcome that
// apply() returns. The exit codes tell the causes apart: 1 for a failed check or a file that
// cannot be opened or created, 2 for an unfit or unreadable old file, 3 for a faulty or unreadable
// diff. Two tests go below the program's step and call apply_diff or rebuild directly, to see what
// the exit code cannot show.
constexpr char kBadCrc[] = "BAD CRC!\n";

// GoogleTest builds a new fixture for each test, so a test may change the three names without
// touching the next one.
class ApplyDiffTest : public ::testing::Test {
 protected:
  // The day means something only when exit_code is 0; a failed run reports 0 there.
  struct Outcome {
    int exit_code = 0;
    std::string output;
    std::uint16_t day = 0;
  };

  // Runs apply_diff as the program would: a failure prints its message.
  Outcome apply() {
    // Declared outside the try block so that the handler can still read what was printed before
    // the failure was thrown.
    CapturingConsole console;
    try {
      const std::uint16_t day = ostrid_step(old_name, diff_name, temp_name, console);
      return {0, console.text(), day};
    } catch (const RunFailure& failure) {
      // The message goes behind the text already printed. That is why most expected outputs read
      // progress() plus a message, while a failure before the progress text has the message alone.
      return {failure.exit_code, console.text() + failure.message, 0};
    }
  }
  // The progress text has no line end of its own: the result follows on the same line, as in "
  // .../CHANGE.DIF - OK".
  std::string progress() const { return " " + display_name(diff_name) + " - "; }
  // The leading line break ends the progress line that is still open, and the diff's name is shown
  // as display_name gives it.
  std::string faulty_diff() const { return "\n Fehlerhafte Diff-Datei: " + display_name(diff_name) + "\n"; }
  // Used for files that cannot be read or created once the step is under way. An input that fails
  // to open has another wording, spelled out in the tests concerned. The name appears as given,
  // not in capitals.
  static std::string cannot_access(const std::string& name) {
    return "\n Kann nicht auf die Datei '" + name + "' zugreifen!\n Programm mit ERRORLEVEL 1 beendet.\n";
  }

  // Has to stay above the three names: members are initialised in the order of declaration, and
  // their initialisers use dir.
  TempDir dir;
  std::string old_name = dir / "old.bin";
  std::string diff_name = dir / "change.dif";
  std::string temp_name = dir / "_ostrid.tmp";
};

// Sixteen bytes, so four blocks at block size 4. Block numbers start at 0, which makes BBBB block
// 1 and CCCC block 2.
const Bytes kOldAbcd = bytes_of("AAAABBBBCCCCDDDD");

TEST_F(ApplyDiffTest, RebuildsTheWorkedExampleByteForByte) {
  // Read in order: text length 0, day 0x005D = 93, old size 16, block size 4, which is a header of
  // 9 bytes. The copy record 14 01 01 yields BBBBCCCC, and the literal record 00 02 stores its
  // length less one, so three bytes follow. The trailer is the XOR of the little-endian words of
  // the result: 0x42424242 ^ 0x43434343 ^ 0x007A7978 = 0x017B7879.
  const Bytes diff = {0x00, 0x5D, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x14, 0x01,
                      0x01, 0x00, 0x02, 0x78, 0x79, 0x7A, 0x79, 0x78, 0x7B, 0x01};
  write_file(old_name, kOldAbcd);
  write_file(diff_name, diff);

  const Outcome outcome = apply();

  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, progress() + "OK\n");
  EXPECT_EQ(outcome.day, 93);
  EXPECT_EQ(read_file(temp_name), bytes_of("BBBBCCCCxyz"));
  // The step leaves both inputs in place, even after success.
  EXPECT_EQ(read_file(old_name), kOldAbcd);
  EXPECT_EQ(read_file(diff_name), diff);
}

TEST_F(ApplyDiffTest, RecordsMoveWholeAcrossPieceBoundaries) {
  const Bytes old_file = random_bytes(200000, 1);
  struct Copy {
    const char* what;
    std::uint16_t block_size, start_block, count;
  };
  // A piece is 64000 bytes: 4 * 16000 fills one exactly, 1 * 64001 needs a second one for a single
  // byte. Each row has to end within the 200000 bytes of the old file; the last takes 3 * 65535 =
  // 196605 of them.
  const Copy copies[] = {
      {"exactly one full piece", 4, 0, 16000},
      {"one full piece and one byte", 1, 5, 64001},
      {"two pieces from a later block", 64000, 1, 2},
      {"largest blocks", 65535, 0, 3},
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.what);
    const Bytes expected =
        slice(old_file, std::size_t{c.start_block} * c.block_size, std::size_t{c.count} * c.block_size);
    write_file(old_name, old_file);
    write_file(diff_name, DiffBytes(7, 200000, c.block_size).copy(c.count, c.start_block).rebuilding(expected));
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.output, progress() + "OK\n");
    EXPECT_EQ(read_file(temp_name), expected);
  }
  // The old file from the last round above is still in place and still has the 200000 bytes these
  // headers ask for. 64000 fills one piece, 64001 goes one byte beyond it, and 128001 goes one
  // byte beyond two.
  for (const std::size_t size : {64000u, 64001u, 65792u, 65793u, 128001u}) {
    SCOPED_TRACE("literal of " + std::to_string(size));
    const Bytes expected = random_bytes(size, size);
    write_file(diff_name, DiffBytes(7, 200000, 4).literal(expected).rebuilding(expected));
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.output, progress() + "OK\n");
    EXPECT_EQ(read_file(temp_name), expected);
  }
}

TEST_F(ApplyDiffTest, DiffWithoutRecordsRebuildsAnEmptyFile) {
  write_file(old_name, kOldAbcd);
  // No record means no word to XOR, so the stored CRC that fits is 0.
  write_file(diff_name, DiffBytes(1, 16, 4).with_crc(0));
  Outcome outcome = apply();
  EXPECT_EQ(outcome.output, progress() + "OK\n");
  EXPECT_TRUE(read_file(temp_name).empty());

  // The run above succeeded and left a temporary file. The last check therefore also shows that an
  // earlier result does not survive a failed run.
  write_file(diff_name, DiffBytes(1, 16, 4).with_crc(1));
  outcome = apply();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, progress() + kBadCrc);
  EXPECT_FALSE(file_exists(temp_name));
}

TEST_F(ApplyDiffTest, CopyPositionFromTheSizeLimitOnIsAFaultyDiff) {
  // The position is the start block times the block size. 32768 * 65535 = 2147450880 is still
  // below 2^31 = 2147483648, whereas 65535 * 32769 = 2147516415 is not.
  struct Case {
    std::uint16_t block_size, start_block;
    int exit_code;
  };
  const Case cases[] = {
      {65535, 32768, 1},  // 2^31 - 65536: accepted, lies behind the end
      {32769, 65535, 3},  // first position of 2^31 or more
      {65535, 65535, 3},
  };
  write_file(old_name, bytes_of("AAAA"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_block);
    // The old size of 4 agrees with the file, so the size check passes and the position alone
    // decides.
    write_file(diff_name, DiffBytes(1, 4, c.block_size).copy(1, c.start_block).with_crc(0));
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.output, progress() + (c.exit_code == 3 ? faulty_diff() : kBadCrc));
  }
}

// Missing bytes are no zeros: every case here would match its stored CRC if
// they were taken as such, or if a trailer read in part counted.
TEST_F(ApplyDiffTest, AShortReadNeverPasses) {
  struct Case {
    const char* what;
    Bytes diff;
  };
  // The CRC cannot notice zeros at the end: AAAA gives 0x41414141, and so does AAAA followed by
  // four zero bytes. The short read itself has to fail the run, whatever the sums say.
  const Case cases[] = {
      {"copy reaching past the end of the old file", DiffBytes(1, 4, 4).copy(2, 0).rebuilding(bytes_of("AAAA"))},
      {"copy wholly behind the end of the old file", DiffBytes(1, 4, 4).copy(1, 5).with_crc(0)},
      // Claims 8 bytes: 4 zeros and then the trailer's 4 zeros.
      {"literal swallowing the trailer", DiffBytes(1, 4, 4).raw({0x00, 0x07}).raw(Bytes(4, 0)).with_crc(0)},
      {"trailer cut after two bytes", DiffBytes(1, 4, 4).literal(Bytes(4, 0)).raw({0, 0}).bytes()},
  };
  write_file(old_name, bytes_of("AAAA"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(diff_name, c.diff);
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output, progress() + kBadCrc);
    EXPECT_FALSE(file_exists(temp_name));
  }
}

TEST_F(ApplyDiffTest, EveryTruncationOfADiffEndsWithoutOk) {
  const Bytes whole = DiffBytes(93, 16, 4).copy(2, 1).literal(bytes_of("xyz")).rebuilding(bytes_of("BBBBCCCCxyz"));
  write_file(old_name, kOldAbcd);
  // Stops one byte short of the whole diff, which would succeed. With no header text the header
  // takes 1 + 2 + 4 + 2 = 9 bytes, so size 9 is the first with a complete header, and from there
  // on it is the trailer that is missing or cut.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    write_file(diff_name, slice(whole, 0, size));
    const Outcome outcome = apply();
    // A diff that ends inside its header is damaged, not the old file.
    if (size < 9) {
      EXPECT_EQ(outcome.exit_code, 3);
      EXPECT_EQ(outcome.output, progress() + faulty_diff());
    } else {
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_EQ(outcome.output, progress() + kBadCrc);
    }
    EXPECT_FALSE(file_exists(temp_name));
  }
}

TEST_F(ApplyDiffTest, GarbledDiffsAlwaysComeToAnEnd) {
  // 64 bytes, as the header built below states; another size would end the odd rounds at the size
  // check.
  const Bytes old_file = random_bytes(64, 9);
  write_file(old_name, old_file);
  const Bytes header = DiffBytes(1, 64, 4).with_crc(0);
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    // The seed sets both length and contents, from 0 to 96 bytes, so the seed in the trace is
    // enough to repeat a failing round. Seed 0 is an empty diff.
    const Bytes noise = random_bytes(seed % 97, seed);
    // Half of them keep a header that passes the old file's size check, so
    // that the noise reaches the record walk.
    const Bytes diff = seed % 2 ? concat(slice(header, 0, 9), noise) : noise;
    write_file(diff_name, diff);
    const Outcome outcome = apply();
    // Which failure the noise leads to depends on its bytes, so just a code other than 0 is asked
    // for. That the run ends is shown by apply() returning.
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_NE(outcome.output.find(progress()), std::string::npos);
  }
}

TEST_F(ApplyDiffTest, OldFileOfAnotherSizeLeavesNoTemporaryFile) {
  // The diff is made for an old file of 8 bytes; these have 7 and 9.
  for (const char* old_text : {"AAAABBB", "AAAABBBBC"}) {
    SCOPED_TRACE(old_text);
    write_file(old_name, bytes_of(old_text));
    write_file(diff_name, literal_diff(5, bytes_of("AAAABBBB"), bytes_of("new")));
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.output, progress() + "\n Die Datei '" + old_name + "' hat eine falsche Groesse!\n");
    // The temporary file is created before the size is checked, as a test further down pins, so
    // this shows that it is removed again.
    EXPECT_FALSE(file_exists(temp_name));
  }
}

TEST_F(ApplyDiffTest, OldFileBeyondTheSizeLimitIsTheWrongOldFile) {
  // Sparse, so it costs no disk; its size fits the header's 32 bits.
  write_file(old_name, Bytes{});
  // resize_file needs an existing file, hence the empty one written first.
  std::filesystem::resize_file(old_name, kFileSizeLimit);
  write_file(diff_name, DiffBytes(5, static_cast<std::uint32_t>(kFileSizeLimit), 4).copy(1, 0).with_crc(0));
  const Outcome outcome = apply();
  // Header and file agree on the size here. It is the limit that refuses the file, under the same
  // message as a wrong size.
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.output, progress() + "\n Die Datei '" + old_name + "' hat eine falsche Groesse!\n");
}

TEST_F(ApplyDiffTest, DiffNameShowsInCapitalsButTheFileKeepsItsName) {
  diff_name = dir / "Mixed.dif";
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));

  const Outcome outcome = apply();

  // The directory part is raised too. The byte 0xE4 lies outside ASCII and stays as it is, while
  // the z behind it becomes Z.
  EXPECT_EQ(display_name("dir/Mixed.dif-\xe4z"), "DIR/MIXED.DIF-\xe4Z");
  EXPECT_EQ(outcome.output, progress() + "OK\n");
  EXPECT_NE(outcome.output.find("MIXED.DIF - "), std::string::npos);
  EXPECT_TRUE(file_exists(dir / "Mixed.dif"));
  // Relies on a file system that tells upper from lower case.
  EXPECT_FALSE(file_exists(dir / "MIXED.DIF"));
}

TEST_F(ApplyDiffTest, UndefinedOpcodeIsAFaultyDiff) {
  diff_name = dir / "bad.dif";
  write_file(old_name, kOldAbcd);
  for (const std::uint8_t opcode : {3, 4, 16, 19, 21, 28, 44, 255}) {
    // Converted to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(int{opcode});
    // The sound literal comes first, so that four bytes are already rebuilt when the walk meets
    // the undefined opcode.
    write_file(diff_name, DiffBytes(5, 16, 4).literal(bytes_of("abcd")).raw({opcode, 0, 0, 0}).with_crc(0));
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.output, progress() + faulty_diff());
    EXPECT_NE(outcome.output.find("BAD.DIF\n"), std::string::npos);
    // What was rebuilt before the fault is of no use.
    EXPECT_FALSE(file_exists(temp_name));
  }
}

TEST_F(ApplyDiffTest, RecordsThatWouldReachTheSizeLimitAreRefusedBeforeWriting) {
  const auto limit = static_cast<std::uint32_t>(kFileSizeLimit);
  // Opcode 2 is followed by the literal's length in four little-endian bytes. The length is stored
  // as it is, not less one as in the short form.
  Bytes literal_of_limit = {2, 0, 0, 0, 0};
  store_le32(&literal_of_limit[1], limit);
  Bytes literal_below_limit = literal_of_limit;
  store_le32(&literal_below_limit[1], limit - 1);
  struct Case {
    const char* what;
    Bytes diff;
    int exit_code;
    std::size_t written;
  };
  // The bound goes by what the records claim, not by what was written. The last row claims 32768 *
  // 65532 = 2147352576 bytes and then 3 * 65532 = 196596 more, together 2147549172, above 2^31.
  // Yet its first copy writes just the 4 bytes the old file has. In the third row 1 + (2^31 - 1)
  // hits the limit exactly, which is already too much.
  const Case cases[] = {
      {"literal of 2^31 bytes", DiffBytes(1, 4, 4).raw(literal_of_limit).with_crc(0), 3, 0},
      {"literal one byte below, cut short", DiffBytes(1, 4, 4).raw(literal_below_limit).with_crc(0), 1, 4},
      {"literal that ends at the limit", DiffBytes(1, 4, 4).literal(bytes_of("x")).raw(literal_below_limit).with_crc(0),
       3, 1},
      {"copy of 65535 large blocks", DiffBytes(1, 4, 65532).copy(65535, 0).with_crc(0), 3, 0},
      {"copies that add up to the limit", DiffBytes(1, 4, 65532).copy(32768, 0).copy(3, 0).with_crc(0), 3, 4},
  };
  write_file(old_name, bytes_of("AAAA"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(diff_name, c.diff);
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_FALSE(file_exists(temp_name));
    if (c.exit_code == 3) {
      EXPECT_EQ(outcome.output, progress() + faulty_diff());
      // Nothing of the record that would reach the bound is written.
      const Bytes old_bytes = bytes_of("AAAA");
      // The step has removed its temporary file by now, so the library is run once more into
      // memory to count what it wrote before it threw.
      MemorySource old_source(old_bytes), diff_source(c.diff);
      VectorSink result;
      EXPECT_THROW(apply_diff(old_source, diff_source, result), Error);
      EXPECT_EQ(result.bytes().size(), c.written);
    } else {
      EXPECT_EQ(outcome.output, progress() + kBadCrc);
    }
  }
}

TEST_F(ApplyDiffTest, HeaderTextIsSkipped) {
  write_file(old_name, kOldAbcd);
  const Bytes plain = literal_diff(42, kOldAbcd, bytes_of("new"));
  // The length byte 5 and its five characters take the place of the plain diff's first byte, the
  // text length. The fields behind it stay as they were and merely move.
  Bytes with_text = concat(bytes_of("\x05hello"), slice(plain, 1, plain.size() - 1));
  write_file(diff_name, with_text);
  Outcome outcome = apply();
  EXPECT_EQ(outcome.output, progress() + "OK\n");
  EXPECT_EQ(outcome.day, 42);
  EXPECT_EQ(read_file(temp_name), bytes_of("new"));

  // A text that runs past the end leaves a header without its fields.
  with_text[0] = 200;
  write_file(diff_name, with_text);
  outcome = apply();
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.output, progress() + faulty_diff());
}

TEST_F(ApplyDiffTest, InputThatCannotBeOpenedCreatesNoTemporaryFile) {
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));
  // On POSIX systems a directory can be opened for reading, so a successful open is not enough: a
  // folder has to be turned down by its kind.
  std::filesystem::create_directory(dir / "folder");
  const std::string diff_in_lower_case = dir / "absent.dif";
  struct Case {
    std::string old_file, diff_file, named;
  };
  // The cases hold copies of the names. The loop assigns to old_name and diff_name, and the later
  // rows still need the values from before.
  const Case cases[] = {
      {dir / "absent", diff_name, dir / "absent"},
      {dir / "folder", diff_name, dir / "folder"},
      {old_name, diff_in_lower_case, diff_in_lower_case},  // not yet shown, so not in capitals
      {old_name, dir / "folder", dir / "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    old_name = c.old_file;
    diff_name = c.diff_file;
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, 1);
    // No progress text here: it is printed once both inputs are open.
    EXPECT_EQ(outcome.output, "\n Auf die Datei '" + c.named + "' kann nicht zugegriffen werden.\n");
    EXPECT_FALSE(file_exists(temp_name));
  }
}

TEST_F(ApplyDiffTest, FilesWithoutReadPermissionCannotBeOpened) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));
  // One file at a time loses its permissions and gets them back at the end of the round, so the
  // message can name one file only.
  for (const std::string& name : {old_name, diff_name}) {
    SCOPED_TRACE(name);
    ::chmod(name.c_str(), 0);
    const Outcome outcome = apply();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output, "\n Auf die Datei '" + name + "' kann nicht zugegriffen werden.\n");
    ::chmod(name.c_str(), 0644);
  }
}

// A kernel file that opens but refuses every read stands in for a failing
// disk.
constexpr char kFailingReads[] = "/proc/self/clear_refs";

TEST_F(ApplyDiffTest, ReadErrorsEndWithTheirFilesExitCode) {
  if (!File::open_read(kFailingReads).is_open()) GTEST_SKIP() << "no file that fails reads";
  write_file(old_name, kOldAbcd);

  // Opening works, but the header cannot be read. That comes before the progress text, so the
  // message stands alone.
  diff_name = kFailingReads;
  Outcome outcome = apply();
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.output, cannot_access(kFailingReads));

  old_name = kFailingReads;  // measures 0 bytes
  diff_name = dir / "change.dif";
  // The header states an old size of 0 to agree with the measured one, and the copy record is
  // there to force a read of the old file. Without a record nothing would be read from it.
  write_file(diff_name, DiffBytes(5, 0, 4).copy(1, 0).with_crc(0));
  outcome = apply();
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.output, progress() + cannot_access(kFailingReads));
}

TEST_F(ApplyDiffTest, TemporaryFileIsNeverReachedThroughASymbolicLink) {
  const std::string target = dir / "precious";
  write_file(target, bytes_of("keep me"));
  std::filesystem::create_symlink(target, temp_name);
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));

  const Outcome outcome = apply();

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, progress() + cannot_access(temp_name));
  // The check that matters: following the link would have replaced the contents of a file that has
  // nothing to do with the run.
  EXPECT_EQ(read_file(target), bytes_of("keep me"));
}

TEST_F(ApplyDiffTest, TemporaryFileThatCannotBeCreatedComesBeforeTheSizeCheck) {
  // Two faults at once: the folder is missing, and the old file has 10 bytes where the diff wants
  // 16. The message shows which one is met first.
  temp_name = dir / "no-such-folder/_ostrid.tmp";
  write_file(old_name, bytes_of("wrong size"));
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));
  const Outcome outcome = apply();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, progress() + cannot_access(temp_name));
}

TEST_F(ApplyDiffTest, ExistingTemporaryFileIsReplaced) {
  // Much longer than the new result of 3 bytes, so a file that was overwritten without being
  // shortened would show its old tail.
  write_file(temp_name, random_bytes(100000, 3));
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));
  EXPECT_EQ(apply().exit_code, 0);
  EXPECT_EQ(read_file(temp_name), bytes_of("new"));
}

TEST_F(ApplyDiffTest, TemporaryFileHeldByAnotherRunIsLeftAlone) {
  File holder;
  // A fatal check, since without the lock the rest would say nothing about a second run.
  ASSERT_EQ(File::create_locked(temp_name, holder), File::LockOutcome::locked);
  holder.write("theirs", 6);
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));

  const Outcome outcome = apply();

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, progress() + cannot_access(temp_name));
  // The lock has to be tried before the file is emptied; the other way round, the holder's bytes
  // would be gone.
  EXPECT_EQ(read_file(temp_name), bytes_of("theirs"));
  EXPECT_TRUE(file_exists(old_name));
  EXPECT_TRUE(file_exists(diff_name));
}

TEST_F(ApplyDiffTest, ResultStaysLockedUntilTheCallerLetsGo) {
  write_file(old_name, kOldAbcd);
  write_file(diff_name, literal_diff(5, kOldAbcd, bytes_of("new")));
  // Kept in an optional so that the test can end its life at a chosen point; the lock goes with
  // it.
  std::optional<RebuiltFile> rebuilt(rebuild(old_name, diff_name, temp_name));

  File other;
  EXPECT_EQ(File::create_locked(temp_name, other), File::LockOutcome::busy);
  // The refused attempt above must not have emptied the result either.
  EXPECT_EQ(read_file(temp_name), bytes_of("new"));
  EXPECT_EQ(lock_left_behind(temp_name, other).outcome, File::LockOutcome::busy);
  rebuilt.reset();
  EXPECT_EQ(lock_left_behind(temp_name, other).outcome, File::LockOutcome::locked);
}

TEST_F(ApplyDiffTest, OldFileOfTheRightSizeButOtherContentsFailsVerification) {
  // Only the last byte differs, E for D, and the size of 16 is right, so the fault shows in the
  // CRC alone: 0x05040404 for this file against the stored 0x04040404.
  write_file(old_name, bytes_of("AAAABBBBCCCCDDDE"));
  write_file(diff_name, DiffBytes(5, 16, 4).copy(4, 0).rebuilding(kOldAbcd));
  const Outcome outcome = apply();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output, progress() + kBadCrc);
  EXPECT_FALSE(file_exists(temp_name));
}

}  // namespace
}  // namespace morvel_core::test
