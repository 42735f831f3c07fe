// The library's public API as another program uses it: diffs made and
// applied in memory, every error as a value, progress, files and chains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "morvel_core/morvel.h"
#include "support/applier_diffs.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
namespace {

// A day's change to a file: edits, an insertion and a deletion.
struct Versions {
  // old_file must stay declared before new_file, whose initializer reads it; members are
  // initialized in the order of their declaration.
  Bytes old_file = random_bytes(300'000, 11);
  // The new file ends up with 300,000 + 5,000 - 3,000 = 302,000 bytes. Some tests rely on the two
  // sizes being different.
  Bytes new_file = [this] {
    Bytes edited = old_file;
    // Flips one byte at each of nine places, 1,000 to 297,000. XOR with a value other than zero is
    // sure to change the byte.
    for (std::size_t at = 1'000; at + 40 < edited.size(); at += 37'000) edited[at] ^= 0x5A;
    const Bytes inserted = random_bytes(5'000, 12);
    edited.insert(edited.begin() + 100'000, inserted.begin(), inserted.end());
    // These offsets count in the file as already grown by the insertion, so the deletion takes out
    // what stood at 195,000 to 198,000 in the old file. None of the edited bytes lies there.
    edited.erase(edited.begin() + 200'000, edited.begin() + 203'000);
    return edited;
  }();
};

// The plain form, which most of these tests are about; the defaults are the
// second form's, as in the C interface.
CreateOptions plain_form() {
  CreateOptions options;
  options.form = DiffForm::plain;
  return options;
}

// Leaving out the options gives the plain form and not the library's default; a test of the
// defaults has to pass CreateOptions{} itself.
Bytes create_in_memory(const Bytes& old_file, const Bytes& new_file, const CreateOptions& options = plain_form()) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink diff;
  create_diff(old_source, new_source, diff, options);
  return diff.bytes();
}

// rebuilt is assigned only after apply_diff has returned. When it throws, the caller's buffer
// keeps what it held and the partial result goes with the local sink.
ApplyResult apply_in_memory(const Bytes& old_file, const Bytes& diff, Bytes& rebuilt,
                            const ApplyOptions& options = {}) {
  MemorySource old_source(old_file), diff_source(diff);
  VectorSink result;
  const ApplyResult applied = apply_diff(old_source, diff_source, result, options);
  rebuilt = result.bytes();
  return applied;
}

TEST(LibraryApi, InMemoryRoundTrips) {
  const Versions v;
  CreateOptions options = plain_form();
  options.day = 93;
  MemorySource old_source(v.old_file), new_source(v.new_file);
  VectorSink diff;
  const CreateResult created = create_diff(old_source, new_source, diff, options);
  EXPECT_EQ(created.diff_size, diff.bytes().size());
  // A quarter of the new file is 75,500 bytes. The changes come to about 5,000 bytes, so a diff
  // above this bound means that matching blocks were not found.
  EXPECT_LT(created.diff_size, v.new_file.size() / 4);
  // The division drops its fraction: 6.25 becomes 6, and 4 x 6 is 24.
  EXPECT_EQ(created.geometry.block_size, 24);  // 4 x (300,000 / 48,000)

  Bytes rebuilt;
  const ApplyResult applied = apply_in_memory(v.old_file, diff.bytes(), rebuilt);
  EXPECT_EQ(rebuilt, v.new_file);
  EXPECT_EQ(applied.day, 93);
  EXPECT_EQ(applied.size, v.new_file.size());
  // The plain form ends in a file CRC, and its default header text carries the hash, so both are
  // checked.
  EXPECT_EQ(applied.check, Check::file_crc_and_hash);
}

TEST(LibraryApi, CompressedDiffsHoldThePlainOneAndApplyAsTheyCome) {
  // Text, whose literals compress.
  Versions v;
  std::string text;
  // The line numbers repeat after 977 lines, and the text grows until it is at least as long as
  // the random file it replaces.
  for (int line = 0; text.size() < v.old_file.size(); ++line)
    text += "line " + std::to_string(line % 977) + " of many\n";
  v.old_file = bytes_of(text);
  // The initializer of new_file ran when v was constructed, so a changed old_file does not reach
  // it; the new version has to be made again here.
  v.new_file = v.old_file;
  // The text contains no '#', so each of these writes is a real change.
  for (std::size_t at = 5'000; at < v.new_file.size(); at += 40'000) v.new_file[at] = '#';
  CreateOptions options = plain_form();
  // The same options, seed included, serve the plain diff and the compressed ones; the loop
  // changes only the level and the workers. The size comparison therefore measures compression
  // alone.
  options.hash_seed = 5;
  const Bytes plain = create_in_memory(v.old_file, v.new_file, options);
  for (const int level : {1, 3, 19}) {
    SCOPED_TRACE(level);
    options.compression_level = level;
    // Level 3 runs with workers at 0 and the other two levels with 2, so both settings are covered
    // without a second loop.
    options.workers = level == 3 ? 0u : 2u;
    const Bytes compressed = create_in_memory(v.old_file, v.new_file, options);
    ASSERT_GE(compressed.size(), 4u);
    // The magic number 0xFD2FB528 is stored low byte first, which puts 0x28 at the front.
    EXPECT_EQ(compressed[0], 0x28);  // a zstd frame's magic number
    EXPECT_LT(compressed.size(), plain.size());
    Bytes rebuilt;
    const ApplyResult applied = apply_in_memory(v.old_file, compressed, rebuilt);
    EXPECT_EQ(rebuilt, v.new_file);
    EXPECT_TRUE(applied.compressed);
    EXPECT_EQ(applied.check, Check::file_crc_and_hash);
  }
  Bytes rebuilt;
  // The plain diff goes through the same call, so the applier must tell the two apart from the
  // diff's own bytes.
  EXPECT_FALSE(apply_in_memory(v.old_file, plain, rebuilt).compressed);
}

TEST(LibraryApi, BlockRequestsAndTextReachTheDiff) {
  const Versions v;
  CreateOptions options = plain_form();
  // Without this request the same old file gets a block size of 24, as the round trip above shows,
  // so 512 in the header can only come from the request.
  options.block_request = BlockRequest::block_size;
  options.requested = 512;
  options.header_text = HeaderText::own;
  options.text = "made by a test";
  const Bytes diff = create_in_memory(v.old_file, v.new_file, options);
  MemorySource source(diff);
  const HeaderRead header = read_diff_header(source);
  // The block size is the header's last field; having it means that the text and old size checked
  // below were read whole as well.
  ASSERT_TRUE(header.has(HeaderField::block_size));
  EXPECT_EQ(header.header.text, "made by a test");
  EXPECT_EQ(header.header.block_size, 512);
  EXPECT_EQ(header.header.old_size, v.old_file.size());
  Bytes rebuilt;
  apply_in_memory(v.old_file, diff, rebuilt);
  EXPECT_EQ(rebuilt, v.new_file);
}

TEST(LibraryApi, ProgressBeginsAtZeroAndReachesTheTotal) {
  const Versions v;
  std::vector<std::pair<CreateStage, Progress>> reports;
  CreateOptions options = plain_form();
  // Keeps the reports in the order of the calls, which the checks on the first, the last and
  // neighbouring reports depend on.
  options.progress = [&](CreateStage stage, const Progress& progress) { reports.emplace_back(stage, progress); };
  create_in_memory(v.old_file, v.new_file, options);
  // Leaves room for a first and a last report in each of the two stages, and stops the test before
  // front() and back() could touch an empty vector.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front().first, CreateStage::indexing);
  EXPECT_EQ(reports.front().second.done, 0u);
  EXPECT_EQ(reports.back().first, CreateStage::scanning);
  EXPECT_EQ(reports.back().second.done, v.new_file.size());
  EXPECT_EQ(reports.back().second.total, v.new_file.size());
  for (std::size_t i = 1; i < reports.size(); ++i) {
    // The count may fall back when a new stage begins, so only neighbours within one stage are
    // compared.
    if (reports[i].first == reports[i - 1].first) {
      EXPECT_GE(reports[i].second.done, reports[i - 1].second.done);
    }
  }

  // Applying: the total from the first call on, where the diff states the
  // new size (the second form, a check text); 0 until the end otherwise.
  CreateOptions second_form;
  second_form.form = DiffForm::second;
  second_form.compression_level = 3;
  CreateOptions no_text = plain_form();
  no_text.header_text = HeaderText::none;
  // The expected total holds for each report but the last; the last one must give the new size for
  // all three kinds.
  const struct {
    const char* what;
    CreateOptions options;
    std::uint64_t total_from_the_start;
  } kinds[] = {{"check text", plain_form(), v.new_file.size()},
               {"second form", second_form, v.new_file.size()},
               {"no text", no_text, 0}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const Bytes diff = create_in_memory(v.old_file, v.new_file, kind.options);
    std::vector<Progress> applied;
    ApplyOptions apply_options;
    apply_options.progress = [&](const Progress& progress) { applied.push_back(progress); };
    Bytes rebuilt;
    apply_in_memory(v.old_file, diff, rebuilt, apply_options);
    // With two reports or more, the loop below checks at least one, and the first report is not
    // also the last.
    ASSERT_GE(applied.size(), 2u);
    EXPECT_EQ(applied.front().done, 0u);
    // Stops one short of the end, because the final report of a diff without a text gives the new
    // size and no longer 0.
    for (std::size_t i = 0; i + 1 < applied.size(); ++i) EXPECT_EQ(applied[i].total, kind.total_from_the_start);
    EXPECT_EQ(applied.back().done, v.new_file.size());
    EXPECT_EQ(applied.back().total, v.new_file.size());
  }
}

// Turns a thrown Error into its code, so that a test can compare it as a value. Exceptions of
// other types pass through and fail the test that called.
Errc error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    EXPECT_STRNE(error.what(), "");
    return error.code();
  }
  ADD_FAILURE() << "no error";
  // The function has to return something, and ADD_FAILURE, unlike the ASSERT macros, may be used
  // where a value is returned. The test has already failed by then, whatever code the caller
  // expects.
  return Errc::io_error;
}

TEST(LibraryApi, CreationRefusesWhatItCannotDiff) {
  // Seven and eight bytes stand on either side of the smallest size accepted, for the old file and
  // the new one alike.
  const Bytes small = bytes_of("1234567");
  const Bytes enough = bytes_of("12345678");
  CreateOptions long_text = plain_form();
  long_text.header_text = HeaderText::own;
  // The header stores the text's length in one byte, so 255 is the most it can state.
  long_text.text = std::string(256, 'x');
  // A text that appliers would take for a damaged check text.
  CreateOptions claims_check = plain_form();
  claims_check.header_text = HeaderText::own;
  claims_check.text = "XXH128 made by hand";
  struct Case {
    const char* what;
    Bytes old_file, new_file;
    CreateOptions options;
    Errc code;
  };
  // The first takes the plain form and the second keeps the default form, so the limit of 366 is
  // tested on both paths.
  CreateOptions day_367 = plain_form(), second_form_day_367;
  day_367.day = 367;
  second_form_day_367.day = 367;
  const Case cases[] = {
      {"old file under 8 bytes", small, enough, plain_form(), Errc::old_too_small},
      {"new file under 8 bytes", enough, small, plain_form(), Errc::new_too_small},
      {"text over 255 bytes", enough, enough, long_text, Errc::text_too_long},
      {"day 367", enough, enough, day_367, Errc::bad_argument},
      {"day 367 in the second form", enough, enough, second_form_day_367, Errc::bad_argument},
      {"text that claims to be a check text", enough, enough, claims_check, Errc::bad_check_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] { create_in_memory(c.old_file, c.new_file, c.options); }), c.code);
  }
  // The planning step is called by itself with a size of 2^31, which tests the limit without a
  // file of 2 GiB.
  EXPECT_EQ(error_of([] { plan_geometry(plain_form(), std::uint64_t{1} << 31, 100); }), Errc::too_large);
}

TEST(LibraryApi, ApplicationReportsEachFaultAsItsOwnError) {
  const Bytes old_file = bytes_of("AAAABBBBCCCCDDDD");
  // The header gives an old size of 16 and blocks of 4. Two blocks from block 1 are bytes 4 to 11,
  // "BBBBCCCC"; the literal adds "xyz", and the trailer gets the CRC of those 11 bytes.
  const Bytes good = DiffBytes(7, 16, 4).copy(2, 1).literal(bytes_of("xyz")).rebuilding(bytes_of("BBBBCCCCxyz"));
  ApplyOptions small_bound;
  // The result has exactly 11 bytes and is still refused: the bound is the first size that is too
  // large, not the last one allowed.
  small_bound.size_bound = 11;
  struct Case {
    const char* what;
    Bytes old_file, diff;
    ApplyOptions options;
    Errc code;
  };
  // Each row breaks one thing. The short diff loses two of its four trailer bytes. Block 4 begins
  // at 4 x 4 = 16, just where the old file ends. Block 65535 of 65535 bytes begins at
  // 4,294,836,225, beyond 2^31. The last row's result "BBBBCCCC" has the CRC 0x01010101 and not 1.
  const Case cases[] = {
      {"old file of another size", bytes_of("AAAABBBBCCCC"), good, {}, Errc::wrong_old_size},
      {"diff cut short", old_file, slice(good, 0, good.size() - 2), {}, Errc::short_diff},
      {"copy behind the old file's end",
       old_file,
       DiffBytes(7, 16, 4).copy(1, 4).with_crc(0),
       {},
       Errc::short_old_file},
      {"undefined opcode", old_file, DiffBytes(7, 16, 4).raw({0x03}).with_crc(0), {}, Errc::undefined_opcode},
      {"copy from beyond 2 GiB",
       old_file,
       DiffBytes(7, 16, 65535).copy(1, 65535).with_crc(0),
       {},
       Errc::bad_copy_position},
      {"result reaching the size bound", old_file, good, small_bound, Errc::size_bound},
      {"result failing its CRC", old_file, DiffBytes(7, 16, 4).copy(2, 1).with_crc(1), {}, Errc::check_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rebuilt;
    EXPECT_EQ(error_of([&] { apply_in_memory(c.old_file, c.diff, rebuilt, c.options); }), c.code);
  }
  Bytes rebuilt;
  // The unaltered diff must apply, which shows that the refusals above come from what each row
  // changed.
  apply_in_memory(old_file, good, rebuilt);
  EXPECT_EQ(rebuilt, bytes_of("BBBBCCCCxyz"));
}

TEST(LibraryApi, OldFileCheckedFirstRefusesAWrongOneBeforeWriting) {
  const Versions v;
  const Bytes diff = create_in_memory(v.old_file, v.new_file);
  Bytes wrong = v.old_file;
  // A swap keeps the size, so the size check passes. Both offsets are multiples of four, so the
  // bytes trade places within the same position of their words and the XOR of the words stays the
  // same. It takes the hash to notice the change.
  std::swap(wrong[1000], wrong[2000]);
  ApplyOptions options;
  options.check_old_file = true;
  MemorySource old_source(wrong), diff_source(diff);
  VectorSink result;
  EXPECT_EQ(error_of([&] { apply_diff(old_source, diff_source, result, options); }), Errc::check_failed);
  // An empty sink shows that the check came before the first write; a check of the finished result
  // would give the same error code with bytes already written.
  EXPECT_TRUE(result.bytes().empty());
  Bytes rebuilt;
  // The same option must let the right old file through.
  apply_in_memory(v.old_file, diff, rebuilt, options);
  EXPECT_EQ(rebuilt, v.new_file);
}

TEST(LibraryApi, FilesNameThemselvesInTheirErrors) {
  TempDir dir;
  const std::string missing = dir / "missing";
  try {
    // The role given here comes back in the error, which lets a caller tell which of its files
    // failed.
    FileSource source(missing, FileRole::old_file);
    ADD_FAILURE() << "opened a missing file";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Errc::cannot_open);
    EXPECT_EQ(error.role(), FileRole::old_file);
    EXPECT_EQ(error.file(), missing);
    EXPECT_EQ(error.sys_errno(), ENOENT);
  }
  // The parent directory is absent, so creating the file fails in the constructor, before a write
  // is tried.
  EXPECT_EQ(error_of([&] { FileSink sink(dir / "no/such/dir/out"); }), Errc::cannot_create);

  // A kernel file that opens but refuses every read stands in for a failing disk.
  const std::string failing = "/proc/self/clear_refs";
  // The path belongs to Linux's proc file system; where it is absent, this part is passed over.
  if (std::filesystem::exists(failing)) {
    FileSource source(failing, FileRole::diff);
    std::uint8_t byte;
    try {
      source.read(&byte, 1);
      ADD_FAILURE() << "read a file that refuses reads";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), Errc::io_error);
      EXPECT_EQ(error.role(), FileRole::diff);
      EXPECT_NE(error.sys_errno(), 0);
    }
  }
}

TEST(LibraryApi, FilesRoundTripAndAChainStepCommitsItsResult) {
  const Versions v;
  TempDir dir;
  write_file(dir / "old", v.old_file);
  write_file(dir / "new", v.new_file);
  {
    // The inner block closes the two sources and the sink before rebuild opens the diff by its
    // name.
    FileSource old_source(dir / "old"), new_source(dir / "new");
    FileSink diff(dir / "d.dif");
    CreateOptions options = plain_form();
    options.day = 200;
    create_diff(old_source, new_source, diff, options);
  }
  // The result goes to the temporary name first; the old file and the diff are still needed until
  // finish_step.
  RebuiltFile rebuilt = rebuild(dir / "old", dir / "d.dif", dir / "_ostrid.tmp");
  EXPECT_EQ(rebuilt.result().day, 200);
  EXPECT_EQ(read_file(dir / "_ostrid.tmp"), v.new_file);
  // finish_step takes over the rebuilt file, gives it its final name, and deletes the old file and
  // the diff. The pattern "data.*" with day 200 becomes "data.200".
  finish_step(std::move(rebuilt), dir / "old", dir / output_name("data.*", 200), dir / "d.dif");
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"data.200", "new"}));
  EXPECT_EQ(read_file(dir / "data.200"), v.new_file);

  // A result never replaces a file other than its own old file.
  write_file(dir / "d.dif", create_in_memory(v.new_file, v.old_file));
  RebuiltFile again = rebuild(dir / "data.200", dir / "d.dif", dir / "_ostrid.tmp");
  // The target exists and is not the step's old file, so the step is refused. The target keeps its
  // contents, and the old file and the diff stay, so the step can be tried again under another
  // name.
  EXPECT_EQ(error_of([&] { finish_step(std::move(again), dir / "data.200", dir / "new", dir / "d.dif"); }),
            Errc::rename_failed);
  EXPECT_EQ(read_file(dir / "new"), v.new_file);
  EXPECT_TRUE(file_exists(dir / "data.200"));
  EXPECT_TRUE(file_exists(dir / "d.dif"));
}

// The names of 2.0.0 stay for programs built against it, and do what the
// new ones do.
TEST(LibraryApi, FormerNamesStillProbeAndFinishAStep) {
  const Versions v;
  TempDir dir;
  write_file(dir / "old", v.old_file);
  CreateOptions options = plain_form();
  options.day = 42;
  write_file(dir / "d.dif", create_in_memory(v.old_file, v.new_file, options));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Gives the day where the diff can be read; a file that is absent gives an empty value and no
  // exception.
  EXPECT_EQ(probe_diff(dir / "d.dif"), std::optional<std::uint16_t>(42));
  EXPECT_EQ(probe_diff(dir / "absent"), std::nullopt);
  // Takes its arguments in the order of finish_step and has the same effect: the new name remains,
  // the old file and the diff go.
  commit(rebuild(dir / "old", dir / "d.dif", dir / "_ostrid.tmp"), dir / "old", dir / "new", dir / "d.dif");
#pragma GCC diagnostic pop
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"new"}));
  EXPECT_EQ(read_file(dir / "new"), v.new_file);
}

// A callback that gives up ends the step as any failure does: its exception
// passes through, and the partial result goes.
TEST(LibraryApi, ExceptionOfTheCallersCallbackLeavesNoPartialResult) {
  const Versions v;
  TempDir dir;
  write_file(dir / "old", v.old_file);
  write_file(dir / "d.dif", create_in_memory(v.old_file, v.new_file));
  // A type of the test's own, unrelated to Error, so the library cannot have thrown it and a
  // translated exception would not match.
  struct GaveUp {};
  ApplyOptions options;
  options.progress = [](const Progress&) { throw GaveUp{}; };
  EXPECT_THROW(rebuild(dir / "old", dir / "d.dif", dir / "_ostrid.tmp", nullptr, options), GaveUp);
  // Both inputs are still there and the temporary name is gone, so the same step can be run again.
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"d.dif", "old"}));
}

// Every day of the year reaches the header; today's is the local date's.
TEST(LibraryApi, DayNumbersOfTheWholeYearReachTheHeader) {
  // Eight bytes are the smallest file accepted. It serves as old and new file alike, since only
  // the header matters here.
  const Bytes file = bytes_of("12345678");
  // The two ends of the range, 1 and 366, with 365 as the last day of an ordinary year.
  for (const std::uint16_t day : {1, 93, 365, 366}) {
    CreateOptions options = plain_form();
    options.day = day;
    const Bytes diff = create_in_memory(file, file, options);
    MemorySource source(diff);
    EXPECT_EQ(read_diff_header(source).header.day, day);
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::uint16_t today = today_day_number();
  EXPECT_TRUE(is_day_number(today));
  // tm_yday counts from 0, while day numbers begin at 1.
  EXPECT_EQ(today, local.tm_yday + 1);  // may fail only at midnight
  // Day 0, the default, is today's, in either form.
  for (const DiffForm form : {DiffForm::plain, DiffForm::second}) {
    CreateOptions options;
    options.form = form;
    // 0 means that no day was chosen; the number of today is put in when the diff is made.
    EXPECT_EQ(options.day, 0);
    const Bytes diff = create_in_memory(file, file, options);
    MemorySource source(diff);
    EXPECT_EQ(read_diff_header(source).header.day, today);
  }
}

// The C++ interface has the C interface's defaults: the second form at level
// 3 with today's day.
TEST(LibraryApi, DefaultsAreThoseOfTheCInterface) {
  const Versions v;
  // The options are passed outright because the helper's own default is the plain form.
  const Bytes diff = create_in_memory(v.old_file, v.new_file, CreateOptions{});
  // The lambda keeps the source local to the reading and lets info be const.
  const DiffInfo info = [&] {
    MemorySource source(diff);
    return read_diff_info(source);
  }();
  EXPECT_EQ(info.form, DiffForm::second);
  EXPECT_EQ(info.day, today_day_number());
  // The level is asked of the planning step, with the same default options and the old file's
  // size, and not read out of the diff.
  EXPECT_EQ(plan_second_form(CreateOptions{}, v.old_file.size()).level, 3);
  Bytes rebuilt;
  // In this form the hash alone is reported as the check, where the plain form with its check text
  // reports the file CRC too.
  EXPECT_EQ(apply_in_memory(v.old_file, diff, rebuilt).check, Check::hash);
  EXPECT_EQ(rebuilt, v.new_file);
}

// A diff read as a stream is applied like a file, and its name, whatever
// file it leads to, is never deleted.
TEST(LibraryApi, DiffReadAsAStreamIsNeverDeleted) {
  const Versions v;
  TempDir dir;
  write_file(dir / "old", v.old_file);
  const Bytes diff = create_in_memory(v.old_file, v.new_file);
  write_file(dir / "d.dif", diff);
  // d.dif holds the same bytes as the stream. It exists so that a wrong deletion would show in the
  // directory's entries.
  MemorySource stream(diff);
  RebuiltFile rebuilt = rebuild_from_stream(dir / "old", stream, dir / "d.dif", dir / "_ostrid.tmp");
  EXPECT_EQ(rebuilt.result().check, Check::file_crc_and_hash);
  // The call is the same as for a diff read from a file, so the knowledge that d.dif must stay has
  // to travel inside the RebuiltFile.
  finish_step(std::move(rebuilt), dir / "old", dir / "new", dir / "d.dif");
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"d.dif", "new"}));
  EXPECT_EQ(read_file(dir / "new"), v.new_file);

  // A damaged one fails as a file would, and leaves no temporary file.
  write_file(dir / "old", v.old_file);
  // The trailer has four bytes, so cutting five also takes the last byte of the records.
  const Bytes cut(diff.begin(), diff.end() - 5);
  MemorySource damaged(cut);
  try {
    rebuild_from_stream(dir / "old", damaged, "-", dir / "_ostrid.tmp");
    ADD_FAILURE() << "a diff cut short was applied";
  } catch (const Error& error) {
    // Accepts the whole group of check failures, because the cut may show as missing input or as a
    // result that does not match.
    EXPECT_TRUE(is_check_failure(error.code())) << error.what();
  }
  // A failed step deletes nothing: the old file is still there beside the result of the first
  // step.
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"d.dif", "new", "old"}));
}

// A program that drives a chain itself gets the recognition of steps that a
// stopped run had done: by the check text, or without one by rebuilding from
// the old file set aside and comparing.
TEST(LibraryApi, RebuildStepRecognisesAStepThatAStoppedRunDid) {
  const Versions v;
  struct Case {
    const char* what;
    HeaderText text;
    bool old_set_aside;  // at the temporary name, as after the swap of an update in place
  };
  const Case cases[] = {
      {"check text, old file set aside", HeaderText::check, true},
      {"check text, old file gone", HeaderText::check, false},
      {"no check text, old file set aside", HeaderText::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CreateOptions options = plain_form();
    options.day = 7;
    options.header_text = c.text;
    write_file(dir / "d.dif", create_in_memory(v.old_file, v.new_file, options));
    // The file already holds the new version, as it does when a run stops after the swap but
    // before it has deleted the diff.
    write_file(dir / "file", v.new_file);
    if (c.old_set_aside) write_file(dir / "_ostrid.tmp", v.old_file);

    // Input and output are the same name, an update in place. The temporary name is not passed, so
    // the old file set aside has to be found as _ostrid.tmp beside the file.
    RebuiltFile step = rebuild_step(dir / "file", dir / "d.dif", dir / "file");
    EXPECT_TRUE(step.done_before());
    EXPECT_EQ(step.result().day, 7);
    EXPECT_EQ(step.result().size, v.new_file.size());
    // A step done before still has to be finished: this removes the diff and, where there is one,
    // the old file set aside.
    finish_step(std::move(step), dir / "file", dir / "file", dir / "d.dif");
    EXPECT_EQ(dir.entries(), std::vector<std::string>({"file"}));
    EXPECT_EQ(read_file(dir / "file"), v.new_file);
  }

  // Without a check text and without the old file nothing shows it: the step
  // is refused as the old file's.
  TempDir dir;
  CreateOptions plain = plain_form();
  plain.header_text = HeaderText::none;
  write_file(dir / "d.dif", create_in_memory(v.old_file, v.new_file, plain));
  write_file(dir / "file", v.new_file);
  // With the sizes of Versions, 302,000 against 300,000, the size check refuses first. The other
  // branch covers versions of equal size, where only the result's check can tell.
  if (v.new_file.size() != v.old_file.size()) {
    EXPECT_EQ(error_of([&] { rebuild_step(dir / "file", dir / "d.dif", dir / "file"); }), Errc::wrong_old_size);
  } else {
    EXPECT_EQ(error_of([&] { rebuild_step(dir / "file", dir / "d.dif", dir / "file"); }), Errc::check_failed);
  }
  // The refusal must leave both files alone, since nothing proved that the step had been done.
  EXPECT_EQ(dir.entries(), std::vector<std::string>({"d.dif", "file"}));
}

TEST(LibraryApi, TemporaryFileLeftBehindGoesUnlessARunHoldsIt) {
  TempDir dir;
  const std::string temp = dir / "_ostrid.tmp";
  // A name that does not exist is no error; the return value says whether a file was removed.
  EXPECT_FALSE(remove_left_behind(temp));
  write_file(temp, bytes_of("left by a stopped run"));
  // Another run holds it while it works.
  const int held = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock ties the lock to this opening of the file. A second opening conflicts with it even
  // within one process, so the test can play the other run itself.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_FALSE(remove_left_behind(temp));
  EXPECT_TRUE(file_exists(temp));
  ::close(held);
  // Another user's file is not ours to delete, whoever we are.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(remove_left_behind(temp));
    EXPECT_TRUE(file_exists(temp));
    // Ownership has to come back first, or the removal expected below would be refused for the
    // owner's sake.
    ASSERT_EQ(::chown(temp.c_str(), 0, 0), 0);
  }
  // With the lock gone at close and the owner restored, nothing holds the file any more.
  EXPECT_TRUE(remove_left_behind(temp));
  EXPECT_FALSE(file_exists(temp));
}

// A replacing sink's file takes its name only on commit; until then the
// earlier file of that name stays, and a sink that goes without commit
// leaves nothing behind.
TEST(LibraryApi, ReplacingSinkTakesItsNameOnlyWhenCommitted) {
  const Versions v;
  TempDir dir;
  write_file(dir / "old", v.old_file);
  write_file(dir / "new", v.new_file);
  const Bytes earlier = bytes_of("an earlier diff");
  write_file(dir / "d.dif", earlier);
  // Writes through the caller's sink and does not commit it, so each block below decides for
  // itself how the sink ends.
  const auto make_diff = [&](FileSink& sink) {
    FileSource old_source(dir / "old"), new_source(dir / "new");
    create_diff(old_source, new_source, sink, plain_form());
  };
  const std::vector<std::string> before = dir.entries();
  {
    FileSink sink = FileSink::replacing(dir / "d.dif", FileRole::diff);
    make_diff(sink);
    EXPECT_EQ(read_file(dir / "d.dif"), earlier);
    // The one extra entry is the sink's working file, which lies in the same directory as the name
    // it is to take.
    EXPECT_EQ(dir.entries().size(), before.size() + 1);
  }
  // The sink was destroyed without a commit, so its working file must be gone and the earlier diff
  // untouched.
  EXPECT_EQ(dir.entries(), before);
  EXPECT_EQ(read_file(dir / "d.dif"), earlier);

  {
    FileSink sink = FileSink::replacing(dir / "d.dif", FileRole::diff);
    make_diff(sink);
    sink.commit();
    // Checked while the sink still exists, which shows that commit itself moved the file into
    // place and that the destructor was not needed for it.
    EXPECT_EQ(dir.entries(), before);
  }
  // Needs creation to be repeatable: the same inputs and options give the same bytes, whether
  // written to a file or to memory.
  EXPECT_EQ(read_file(dir / "d.dif"), create_in_memory(v.old_file, v.new_file));

  // Names that can only be refused, before anything is written.
  std::filesystem::create_directory(dir.path() / "sub");
  // A directory, the same with a slash at its end, a name in a directory that does not exist, and
  // a device. A rename onto the device's name would replace the device and not write to it.
  for (const std::string& name : {dir / "sub", dir / "sub/", dir / "missing/d.dif", std::string("/dev/null")}) {
    EXPECT_EQ(error_of([&] { FileSink::replacing(name, FileRole::diff); }), Errc::cannot_create) << name;
  }
  // The refusal of "sub/" must come before a working file is created inside that directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sub"));
}

}  // namespace
}  // namespace morvel_core::test
