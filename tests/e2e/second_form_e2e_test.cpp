// Second-form diffs from end to end with the built programs: damaged ones,
// each field cut, flipped or out of range, instructions that reach outside
// the old file and frames that would decode into more than they may, all
// end as faulty diffs, and nothing is deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "form2/form2_bytes.h"
#include "form2/form2_chunks.h"
#include "form2/form2_header.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"
#include "support/zstd_frames.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-01-05";  // day 5

Bytes version(int n) {
  std::string text;
  for (int line = 0; line < 4000; ++line) {
    if (line % 97 == n) continue;
    text += "line " + std::to_string(line) + (line % 89 == n ? " edited on day " : " as it was ") +
            std::to_string(line % 89 == n ? n : 0) + "\n";
  }
  return bytes_of(text);
}

Form2Header header_for(const Bytes& old_file, const Bytes& new_file) {
  Form2Header header;
  header.day = 5;
  header.old_size = old_file.size();
  MemorySource old_source(old_file), new_source(new_file);
  header.check = CheckText{hash_of(old_source), hash_of(new_source), new_file.size()};
  return header;
}

// A diff with this header and body, the header's check made anew.
Bytes with_header(const Form2Header& header, const Bytes& body) {
  Bytes diff = encode_form2_header(header);
  diff.insert(diff.end(), body.begin(), body.end());
  return diff;
}

class SecondFormE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(at("old"), old_file);
    write_file(at("new"), new_file);
    const ProgramResult made = run_program(morvel_path(), {"old", "new", "good", "-z"}, dir.path(), kToday);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    good = read_file(at("good"));
    std::filesystem::remove(at("good"));
    std::filesystem::remove(at("new"));
    header_length = kForm2Lead + load_le32(good.data() + 4);
  }
  std::string at(const std::string& name) const { return dir / name; }

  TempDir dir;
  const Bytes old_file = version(0);
  const Bytes new_file = version(1);
  Bytes good;
  std::size_t header_length = 0;
};

TEST_F(SecondFormE2eTest, MorvelZWritesTheSecondFormAndOstridAppliesIt) {
  EXPECT_TRUE(starts_form2(good.data(), good.size()));
  EXPECT_EQ(load_le16(good.data() + 8), 5);
  write_file(at("d"), good);
  const ProgramResult applied = run_program(ostrid_path(), {"old", "new", "d"}, dir.path(), kToday);
  EXPECT_EQ(applied.output, kOstridBanner + " D - OK\n");
  EXPECT_EQ(applied.exit_code, 0);
  EXPECT_EQ(read_file(at("new")), new_file);
  EXPECT_EQ(dir.entries(), (Names{"new"}));
}

// morvel -z reports what the second form works with and the memory it
// took, measured; the plain form's block lines and allocation plan are not
// the second form's and are not shown.
TEST_F(SecondFormE2eTest, MorvelZReportsItsOwnParametersAndMemory) {
  write_file(at("new"), new_file);
  const ProgramResult made = run_program(morvel_path(), {"old", "new", "d", "-z9"}, dir.path(), kToday);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  static const std::regex report(
      R"(\n morvel - [^\n]*\n Version [^\n]*\n)"
      R"(\n Tag des Jahres: 5)"
      R"(\n Zweite Form: Kompressionsstufe 9, Anker etwa alle 16 Byte, Index 64 Kilobytes\.\n)"
      R"(\n Erstelle CRCs der alten Datei\.\.\.\n Berechne Unterschiede\.\.\.\n)"
      R"(\n Verstrichene Zeit: [^\n]*\n Groesse der Diff-Datei: \d+ KB\.\n)"
      R"( Hoechster Speicherbedarf: (\d+) KB\.\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(made.output, match, report)) << made.output;
  // The process's own peak: more than nothing, far less than the plain
  // form's plan for a memory mode would have claimed of a large file.
  const unsigned long peak_kb = std::stoul(match[1]);
  EXPECT_GT(peak_kb, 500u);
  EXPECT_LT(peak_kb, 200u * 1024);
}

// Diffs written by earlier builds still apply: tests/fixtures/second.dif
// (which scripts/old-ostrid-check also hands to ostrid 1.2.0), and -z diffs
// of 2.1.0 (*-2.1.dif); and reference.dif, with chunks of mark 02, which
// scripts/old-ostrid-check hands to ostrid 2.1.0.
TEST_F(SecondFormE2eTest, DiffsOfEarlierBuildsStillApply) {
  struct Fixture {
    const char* diff;
    const char* old_file;
    const char* new_file;
  };
  const Fixture fixtures[] = {
      {"second.dif", "second.old", "second.new"},
      {"records-2.1.dif", "records-2.1.old", "records-2.1.new"},
      {"binary-2.1.dif", "binary-2.1.old", "binary-2.1.new"},
      {"reference-2.1.dif", "reference.old", "reference.new"},
      {"reference.dif", "reference.old", "reference.new"},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.diff);
    write_file(at("f.old"), read_file(fixture_path(f.old_file)));
    write_file(at("f.dif"), read_file(fixture_path(f.diff)));
    const ProgramResult applied = run_program(ostrid_path(), {"f.old", "f.new", "f.dif"}, dir.path(), kToday);
    EXPECT_EQ(applied.output, kOstridBanner + " F.DIF - OK\n");
    EXPECT_EQ(read_file(at("f.new")), read_file(fixture_path(f.new_file)));
    std::filesystem::remove(at("f.new"));
  }
}

TEST_F(SecondFormE2eTest, DamagedDiffsAreFaultyAndNothingIsDeleted) {
  const auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  const auto flipped = [&](std::size_t at, std::uint8_t bits = 0x10) {
    Bytes bytes = good;
    bytes[at] ^= bits;
    return bytes;
  };
  const Bytes body(good.begin() + static_cast<std::ptrdiff_t>(header_length), good.end());
  const Form2Header header = header_for(old_file, new_file);
  const auto changed_header = [&](auto change) {
    Form2Header h = header;
    change(h);
    return with_header(h, body);
  };
  // A body of one instruction of this writer, for the old and new file.
  const auto crafted = [&](auto write, std::uint64_t new_size) {
    VectorSink sink;
    {
      ChunkWriter writer(sink, 3);
      write(writer);
      writer.finish();
    }
    Form2Header h = header;
    h.check.new_size = new_size;
    return with_header(h, sink.bytes());
  };
  const Bytes same(64, 'x');
  // A chunk made by hand: the mark, the decoded sizes it claims, the sizes
  // of the frames given, the frames, and the end mark.
  // With a reference (offset, length), a chunk of mark 02.
  const auto chunk = [](std::vector<std::uint64_t> decoded, std::vector<Bytes> frames,
                        std::vector<std::uint64_t> reference = {}) {
    Bytes bytes = {static_cast<std::uint8_t>(reference.empty() ? 1 : 2)};
    for (const Bytes& frame : frames) decoded.push_back(frame.size());
    decoded.insert(decoded.end(), reference.begin(), reference.end());
    for (const std::uint64_t size : decoded) {
      std::uint8_t varint[kMaxVarint];
      bytes.insert(bytes.end(), varint, varint + store_varint(varint, size));
    }
    for (const Bytes& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.push_back(0);
    return bytes;
  };
  const Bytes one_copy = {0x10, 0, 0, 0};  // copy 16, add 0, extra 0, seek 0
  const Bytes one_extra = {0, 0, 0x10, 0};
  const Bytes sixteen(16, 'y');
  // A chunk of this writer whose extra bytes are coded against the old
  // file, its reference then moved by a byte.
  const Bytes moved_reference = [&] {
    VectorSink sink;
    {
      ChunkWriter writer(
          sink, 3, 9,
          [&](std::uint64_t offset, std::size_t n, std::uint8_t* into) {
            std::copy_n(old_file.begin() + static_cast<std::ptrdiff_t>(offset), n, into);
          },
          old_file.size());
      writer.extra(old_file.data(), old_file.size());
      writer.finish();
    }
    Bytes bytes = sink.bytes();
    EXPECT_EQ(bytes[0], 2);
    const std::uint8_t* p = bytes.data() + 1;
    for (int i = 0; i < 6; ++i) load_varint(p, bytes.data() + bytes.size());
    const auto at = static_cast<std::size_t>(p - bytes.data());
    const std::uint64_t offset = *load_varint(p, bytes.data() + bytes.size());
    const std::uint64_t length = *load_varint(p, bytes.data() + bytes.size());
    EXPECT_EQ(offset + length, old_file.size());  // the whole file: it is short
    Bytes moved(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    std::uint8_t varint[kMaxVarint];
    moved.insert(moved.end(), varint, varint + store_varint(varint, offset + 1));
    moved.insert(moved.end(), varint, varint + store_varint(varint, length - 1));
    moved.insert(moved.end(), p, static_cast<const std::uint8_t*>(bytes.data() + bytes.size()));
    bytes = moved;
    Form2Header h = header;
    h.check = header_for(old_file, old_file).check;
    return with_header(h, bytes);
  }();

  struct Case {
    const char* what;
    Bytes diff;
  };
  const std::size_t h = header_length;
  const Case cases[] = {
      {"cut inside the magic", cut(3)},
      {"cut inside the header length", cut(6)},
      {"cut inside the day", cut(9)},
      {"cut inside the old size", cut(14)},
      {"cut inside the new size", cut(22)},
      {"cut inside the hashes", cut(40)},
      {"cut inside the header check", cut(h - 2)},
      {"only the header", cut(h)},
      {"cut inside a chunk's sizes", cut(h + 3)},
      {"cut inside a frame", cut((h + good.size()) / 2)},
      {"without its end mark", cut(good.size() - 1)},
      {"header length flipped", flipped(4)},
      {"header length beyond the largest header", flipped(6, 0x40)},
      {"day flipped", flipped(8)},
      {"old size flipped", flipped(12)},
      {"new size flipped", flipped(20)},
      {"old hash flipped", flipped(30)},
      {"new hash flipped", flipped(50)},
      {"header check flipped", flipped(h - 1)},
      {"chunk mark flipped", flipped(h)},
      {"instruction size flipped", flipped(h + 1)},
      {"a frame byte flipped", flipped((h + good.size()) / 2)},
      {"end mark flipped", flipped(good.size() - 1, 0x01)},
      {"bytes after the end mark",
       [&] {
         Bytes bytes = good;
         bytes.push_back(0);
         return bytes;
       }()},
      {"day 0", changed_header([](Form2Header& x) { x.day = 0; })},
      {"day 367", changed_header([](Form2Header& x) { x.day = 367; })},
      {"new size of 2^63", changed_header([](Form2Header& x) { x.check.new_size = std::uint64_t{1} << 63; })},
      {"new size one byte more than rebuilt", changed_header([](Form2Header& x) { ++x.check.new_size; })},
      {"a field it must understand", changed_header([](Form2Header& x) {
         x.fields = {{200, {1}}};
       })},
      {"a copy beyond the old file", crafted(
                                         [&](ChunkWriter& w) {
                                           w.seek(static_cast<std::int64_t>(old_file.size()) - 8);
                                           w.add(same.data(), same.data(), same.size());
                                         },
                                         same.size())},
      {"a seek before the old file", crafted([&](ChunkWriter& w) { w.seek(-1); }, 0)},
      {"a seek beyond the old file",
       crafted([&](ChunkWriter& w) { w.seek(static_cast<std::int64_t>(old_file.size()) + 1); }, 0)},
      {"more bytes than the new size", crafted([&](ChunkWriter& w) { w.extra(same.data(), same.size()); }, 10)},
      {"a chunk of more than 4 MiB",
       with_header(header, chunk({4, 0, std::uint64_t{64} << 20}, {raw_frame(std::nullopt, 4, one_extra), {}, {}}))},
      {"a frame that declares more than its chunk",
       with_header(header, chunk({4, 0, 16}, {raw_frame(std::nullopt, 4, one_extra),
                                              {},
                                              raw_frame(std::nullopt, std::uint64_t{1} << 20, sixteen)}))},
      {"a frame without its declared size",
       with_header(header, chunk({4, 0, 0}, {raw_frame(22, std::nullopt, one_copy), {}, {}}))},
      {"a reference beyond the old file",
       with_header(
           header,
           chunk({4, 0, 16}, {raw_frame(std::nullopt, 4, {0, 0, 0x10, 0}), {}, raw_frame(std::nullopt, 16, sixteen)},
                 {old_file.size() - 8, 16}))},
      {"a reference of no bytes",
       with_header(
           header,
           chunk({4, 0, 16}, {raw_frame(std::nullopt, 4, {0, 0, 0x10, 0}), {}, raw_frame(std::nullopt, 16, sixteen)},
                 {0, 0}))},
      {"a reference longer than 4 MiB",
       with_header(
           header,
           chunk({4, 0, 16}, {raw_frame(std::nullopt, 4, {0, 0, 0x10, 0}), {}, raw_frame(std::nullopt, 16, sixteen)},
                 {0, (std::uint64_t{4} << 20) + 1}))},
      {"a reference in a chunk without extra bytes",
       with_header(header, chunk({4, 0, 0}, {raw_frame(std::nullopt, 4, one_copy), {}, {}}, {0, 16}))},
      {"a reference other than the one its frame was made with", moved_reference},
      // A frame holds a plain diff and nothing else.
      {"in a zstd frame", raw_frame(std::nullopt, good.size(), good)},
      {"in a frame within a zstd frame",
       raw_frame(std::nullopt, good.size() + 16, raw_frame(std::nullopt, good.size(), good))},
      {"instructions that use fewer bytes than the chunk holds",
       with_header(header,
                   chunk({4, 0, 32},
                         {raw_frame(std::nullopt, 4, one_extra), {}, raw_frame(std::nullopt, 32, Bytes(32, 'z'))}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(at("d"), c.diff);

    const ProgramResult result = run_program(ostrid_path(), {"old", "new", "d"}, dir.path(), kToday);

    EXPECT_EQ(result.output, kOstridBanner + " D - \n Fehlerhafte Diff-Datei: D\n");
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(read_file(at("old")), old_file);
    EXPECT_EQ(read_file(at("d")), c.diff);
    EXPECT_EQ(dir.entries(), (Names{"d", "old"}));
  }
}

// The new file's size is checked against the free space above the reserve
// (5 % of the file system) before the rebuild: a result that would not fit
// is refused, and nothing changes.
TEST_F(SecondFormE2eTest, ARebuildThatWouldNotFitIsRefusedBeforeItBegins) {
  write_file(at("d"), good);
  constexpr std::size_t kFileSystem = std::size_t{100} << 20;
  constexpr std::size_t kReserve = kFileSystem / 20;
  const auto free_bytes = [](std::size_t n) {
    return std::vector<std::string>{"LD_PRELOAD=" + fault_shim_path(), "FAULT_FREE_BYTES=" + std::to_string(n),
                                    "FAULT_TOTAL_BYTES=" + std::to_string(kFileSystem)};
  };

  const ProgramResult refused =
      run_program(ostrid_path(), {"old", "new", "d"}, dir.path(), kToday, free_bytes(kReserve + new_file.size() - 1));

  EXPECT_EQ(refused.output, kOstridBanner +
                                " D - \n Nicht genuegend freier Platz fuer die neue Datei '_ostrid.tmp'!\n"
                                " Programm mit ERRORLEVEL 1 beendet.\n");
  EXPECT_EQ(refused.errors, "ostrid: _ostrid.tmp: the new file would not fit into the free space of its file system\n");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(read_file(at("old")), old_file);
  EXPECT_EQ(read_file(at("d")), good);
  EXPECT_EQ(dir.entries(), (Names{"d", "old"}));

  const ProgramResult fits =
      run_program(ostrid_path(), {"old", "new", "d"}, dir.path(), kToday, free_bytes(kReserve + new_file.size()));
  EXPECT_EQ(fits.exit_code, 0) << fits.output << fits.errors;
  EXPECT_EQ(read_file(at("new")), new_file);

  // A header that claims more than any disk holds, on the real file system:
  // what the diff makes is learnt without writing it, and it is far less.
  std::filesystem::remove(at("new"));
  write_file(at("old"), old_file);
  Form2Header header = header_for(old_file, new_file);
  header.check.new_size = std::uint64_t{1} << 62;
  const Bytes huge = with_header(header, Bytes(good.begin() + static_cast<std::ptrdiff_t>(header_length), good.end()));
  write_file(at("d"), huge);
  const ProgramResult claimed = run_program(ostrid_path(), {"old", "new", "d"}, dir.path(), kToday);
  EXPECT_EQ(claimed.output, kOstridBanner + " D - \n Fehlerhafte Diff-Datei: D\n");
  EXPECT_EQ(claimed.exit_code, 3);
  EXPECT_EQ(dir.entries(), (Names{"d", "old"}));
}

}  // namespace
}  // namespace morvel_core::test
