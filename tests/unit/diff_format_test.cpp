// The diff format: record encodings at the edges of each form, the header,
// the file CRC, and the reader on whole and damaged input.
#include <gtest/gtest.h>

#include "codec/diff_decoder.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/file_crc.h"
#include "morvel_core/stream.h"
#include "plain/diff_record.h"
#include "plain/diff_writer.h"
#include "support/test_support.h"

namespace morvel_core {

using namespace morvel_core::detail;
namespace {

using test::Bytes;

// The array holds room for the longest head, so cut it to size; otherwise unused bytes behind the
// head would count in the comparisons.
Bytes head_bytes(const RecordHead& head) { return Bytes(head.bytes.begin(), head.bytes.begin() + head.size); }

// For a literal, head is the opcode and the count field; the literal's own bytes would follow it.
struct LiteralCase {
  std::uint32_t count;
  Bytes head;
};

// The rows sit on both sides of each change of form. Opcode 0x00 stores count - 1 in one byte, so
// 256 becomes 0xFF. Opcode 0x01 stores count - 257 in two bytes, low byte first, so 65792 becomes
// 0xFFFF. Opcode 0x02 stores the count itself in four bytes: 65793 is 0x00010101.
TEST(RecordEncoding, LiteralTakesTheSmallestForm) {
  const LiteralCase cases[] = {
      {1, {0x00, 0x00}},
      {256, {0x00, 0xFF}},
      {257, {0x01, 0x00, 0x00}},
      {65792, {0x01, 0xFF, 0xFF}},
      {65793, {0x02, 0x01, 0x01, 0x01, 0x00}},
      {0x7FFFFFFF, {0x02, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const RecordHead head = encode_literal_head(c.count);
    EXPECT_EQ(head_bytes(head), c.head);
    // decode_record takes the opcode apart from its fields, so the pointer begins one byte into
    // the head.
    const auto decoded = decode_record(head.bytes[0], head.bytes.data() + 1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, RecordKind::literal);
    EXPECT_EQ(decoded->count, c.count);
    // A literal's length covers its data as well as its head: a count of 256 gives 258.
    EXPECT_EQ(decoded->length, std::uint64_t{c.count} + head.size);
  }
}

// A copy carries no data, so here the head is the whole record.
struct CopyCase {
  std::uint16_t count;
  std::uint16_t start;
  Bytes record;
};

// The low half of the opcode gives the width of the start block (4 for one byte, 8 for two), the
// high half that of the count (1 or 2). The start comes first, low byte first. For 1000 blocks
// from block 300 that is 0x28, then 2C 01, then E8 03. A one-byte count holds count - 1, so 256
// still fits.
TEST(RecordEncoding, CopyFlagsFollowStartAndCountWidths) {
  const CopyCase cases[] = {
      {1, 0, {0x14, 0x00, 0x00}},
      {256, 255, {0x14, 0xFF, 0xFF}},
      {257, 0, {0x24, 0x00, 0x01, 0x01}},  // two-byte count holds the count itself
      {1, 256, {0x18, 0x00, 0x01, 0x00}},
      {1000, 300, {0x28, 0x2C, 0x01, 0xE8, 0x03}},
      {65535, 65534, {0x28, 0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " from " << c.start);
    const RecordHead head = encode_copy_head(c.count, c.start);
    EXPECT_EQ(head_bytes(head), c.record);
    const auto decoded = decode_record(head.bytes[0], head.bytes.data() + 1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, RecordKind::copy);
    EXPECT_EQ(decoded->count, c.count);
    EXPECT_EQ(decoded->start_block, c.start);
    // Unlike a literal's, a copy's length ends with its head, because its data come from the old
    // file.
    EXPECT_EQ(decoded->length, head.size);
  }
}

// The seven are the three literal forms 0x00 to 0x02 and the copies 0x14, 0x18, 0x24 and 0x28. The
// width lookup and the decoder must agree on each of the 256 codes, or a reader could fetch fields
// for a code that then fails to decode.
TEST(RecordEncoding, OnlySevenOpcodesAreDefined) {
  int defined = 0;
  for (int code = 0; code < 256; ++code) {
    // Four bytes are enough for the widest fields, those of 0x02 and 0x28.
    const std::uint8_t fields[4] = {};
    const bool known = record_field_width(static_cast<std::uint8_t>(code)).has_value();
    EXPECT_EQ(known, decode_record(static_cast<std::uint8_t>(code), fields).has_value());
    defined += known;
  }
  EXPECT_EQ(defined, 7);
}

struct CrcCase {
  std::string bytes;
  std::uint32_t crc;
};

// For "BBBBCCCCxyz", 0x42424242 ^ 0x43434343 is 0x01010101; the tail "xyz" is padded to
// 0x007A7978, and the XOR of the two is 0x017B7879.
TEST(FileCrc, XorOfLittleEndianWordsWithZeroPaddedTail) {
  const CrcCase cases[] = {
      {"", 0},
      {"a", 0x61},
      {"abc", 0x00636261},
      {"abcd", 0x64636261},
      {"abcdefgh", 0x0C040404},
      {"BBBBCCCCxyz", 0x017B7879},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes bytes = test::bytes_of(c.bytes);
    EXPECT_EQ(file_crc_of(bytes.data(), bytes.size()), c.crc);
  }
}

// Most of these sizes are no multiple of four, so words straddle two updates and the CRC must
// remember its place in the word from one call to the next.
TEST(FileCrc, PiecesOfAnySizeGiveTheWholeFileCrc) {
  const Bytes bytes = test::random_bytes(1000, 7);
  const std::uint32_t whole = file_crc_of(bytes.data(), bytes.size());
  for (std::size_t piece : {1u, 3u, 5u, 7u, 8u, 13u, 64u, 999u}) {
    FileCrc crc;
    // The last piece may be shorter: with 999, the second update gets a single byte.
    for (std::size_t at = 0; at < bytes.size(); at += piece) crc.update(&bytes[at], std::min(piece, bytes.size() - at));
    EXPECT_EQ(crc.value(), whole) << "pieces of " << piece;
  }
}

TEST(DiffWriter, WritesTheWorkedExampleByteForByte) {
  const Bytes new_file = test::read_file(test::fixture_path("example.new"));
  MemorySource source(new_file);
  VectorSink sink;
  DiffWriter writer(sink);
  writer.write_header(DiffHeader{"", 93, 16, 4});
  writer.write_copy_record(2, 1);
  // The literal starts at offset 8 of the new file because the copy before it yields two blocks of
  // 4 bytes.
  writer.write_literal_record(source, 8, 3);
  writer.write_trailer(file_crc_of(new_file.data(), new_file.size()));
  EXPECT_EQ(sink.bytes(), test::read_file(test::fixture_path("example.dif")));
}

TEST(DiffWriter, LongLiteralTravelsInPiecesAndArrivesWhole) {
  const Bytes new_file = test::random_bytes(200'000, 3);
  MemorySource source(new_file);
  VectorSink sink;
  DiffWriter(sink).write_literal_record(source, 1, 150'000);
  // 150,000 is above 65,792, so the head takes the five-byte form.
  ASSERT_EQ(sink.bytes().size(), 150'005u);
  EXPECT_TRUE(std::equal(sink.bytes().begin() + 5, sink.bytes().end(), new_file.begin() + 1));
}

TEST(DiffDecoder, ReadsTheWorkedExample) {
  const Bytes diff = test::read_file(test::fixture_path("example.dif"));
  MemorySource source(diff);
  DiffDecoder decoder(source);
  EXPECT_FALSE(decoder.compressed());
  // The header can be read in stages. The returned reference stays bound to the decoder's header,
  // so the later call without an argument fills in the fields checked below through the same
  // variable.
  const HeaderRead& header = decoder.read_header(HeaderField::day);
  EXPECT_EQ(header.complete_through, HeaderField::day);
  EXPECT_EQ(header.header.day, 93);
  decoder.read_header();
  EXPECT_EQ(header.header.text, "");
  EXPECT_EQ(header.header.old_size, 16u);
  EXPECT_EQ(header.header.block_size, 4);
  EXPECT_EQ(decoder.form2(), nullptr);
  DiffRecord record;
  ASSERT_FALSE(decoder.at_trailer());
  ASSERT_EQ(decoder.read_record(record), DiffDecoder::RecordStatus::ok);
  EXPECT_EQ(record.kind, RecordKind::copy);
  EXPECT_EQ(record.start_block, 1);
  EXPECT_EQ(record.count, 2u);
  ASSERT_EQ(decoder.read_record(record), DiffDecoder::RecordStatus::ok);
  EXPECT_EQ(record.kind, RecordKind::literal);
  ASSERT_EQ(record.count, 3u);
  std::uint8_t text[3];
  EXPECT_EQ(decoder.read_bytes(text, 3), 3u);
  EXPECT_EQ(Bytes(text, text + 3), test::bytes_of("xyz"));
  EXPECT_TRUE(decoder.at_trailer());
  EXPECT_EQ(decoder.read_trailer(), 0x017B7879u);
  EXPECT_FALSE(decoder.came_up_short());
  // Asking for a record behind the trailer ends the diff, and only that request marks it as having
  // come up short.
  EXPECT_EQ(decoder.read_record(record), DiffDecoder::RecordStatus::ended);
  EXPECT_TRUE(decoder.came_up_short());
}

TEST(DiffDecoder, FlagsUndefinedOpcodesAndTruncatedFields) {
  struct Case {
    Bytes records;
    DiffDecoder::RecordStatus status;
  };
  // 0x28 needs four bytes of fields and gets three; 0x01 needs two and gets one. The 0xFF row has
  // four bytes behind it, so its refusal comes from the opcode and not from a lack of input.
  const Case cases[] = {
      {{0x03}, DiffDecoder::RecordStatus::undefined_opcode},
      {{0xFF, 0, 0, 0, 0}, DiffDecoder::RecordStatus::undefined_opcode},
      {{0x28, 0x01, 0x01, 0x05}, DiffDecoder::RecordStatus::ended},
      {{0x01, 0x00}, DiffDecoder::RecordStatus::ended},
      {{}, DiffDecoder::RecordStatus::ended},
  };
  for (const auto& c : cases) {
    // A whole plain header: text length 0, day 93, old size 16 in four bytes, block size 4 in two.
    Bytes diff = {0, 93, 0, 16, 0, 0, 0, 4, 0};
    diff.insert(diff.end(), c.records.begin(), c.records.end());
    MemorySource source(diff);
    DiffDecoder decoder(source);
    ASSERT_TRUE(decoder.read_header().has(HeaderField::block_size));
    DiffRecord record;
    EXPECT_EQ(decoder.read_record(record), c.status);
    // A record cut short leaves no trailer to pass the diff by.
    if (c.status == DiffDecoder::RecordStatus::ended) {
      EXPECT_EQ(decoder.read_trailer(), std::nullopt);
    }
  }
}

TEST(DiffDecoder, HeaderCutShortLacksItsLaterFields) {
  // The old size has two of its four bytes here, so the day remains the last complete field.
  const Bytes cut_in_size = {0, 93, 0, 16, 0};
  MemorySource source(cut_in_size);
  DiffDecoder decoder(source);
  const HeaderRead& header = decoder.read_header();
  EXPECT_EQ(header.complete_through, HeaderField::day);
  EXPECT_EQ(header.header.day, 93);
}

TEST(DiffHeader, ProbeSkipsTheTextAndReadsTheDay) {
  // The first byte is the text's length, so the day starts at offset 4: 0x6D, 0x01 is 0x016D, or
  // 365. The two bytes after it are too few for an old size, which the probe does not need.
  const Bytes with_text = {3, 'a', 'b', 'c', 0x6D, 0x01, 9, 9};
  const Bytes cut_in_text = {200, 'a', 'b'};
  const Bytes cut_in_day = {0, 0x05};
  MemorySource source(with_text);
  EXPECT_EQ(probe_diff_day(source), 365);
  for (const Bytes& cut : {cut_in_text, cut_in_day}) {
    MemorySource short_source(cut);
    EXPECT_FALSE(probe_diff_day(short_source).has_value());
  }
}

}  // namespace
}  // namespace morvel_core
