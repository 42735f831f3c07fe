// The second diff form in the library: round trips over the changes it is
// made for, its integers and header, and instructions at offsets beyond
// 32 bits, applied against a synthetic old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "form2/form2_bytes.h"
#include "form2/form2_chunks.h"
#include "form2/form2_header.h"
#include "morvel_core/apply.h"
#include "morvel_core/create.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/error.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
namespace {

Bytes make_second_form(const Bytes& old_file, const Bytes& new_file, std::uint16_t day = 93, int level = 0) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink diff;
  CreateOptions options;
  options.form = DiffForm::second;
  options.day = day;
  options.compression_level = level;
  create_diff(old_source, new_source, diff, options);
  return diff.bytes();
}

Bytes rebuild(const Bytes& old_file, const Bytes& diff, ApplyResult* result = nullptr) {
  MemorySource old_source(old_file), diff_source(diff);
  VectorSink rebuilt;
  const ApplyResult applied = apply_diff(old_source, diff_source, rebuilt);
  if (result) *result = applied;
  return rebuilt.bytes();
}

// Records of a table, as a database page holds them: an id, a name and a
// counter, each 100 bytes.
Bytes records(int first, int count, int version) {
  std::string text;
  for (int id = first; id < first + count; ++id) {
    char record[128];  // room for any int in the fields, as the compiler counts
    std::snprintf(record, sizeof record, "%08d|name of record %08d|counter %08d|%-50s", id, id,
                  id % 7 == 0 ? version : 0, "padding");
    text.append(record, 100);
  }
  return bytes_of(text);
}

// The same records after a migration: each grew by a field of two bytes
// after its id, and its first byte, a length, changed.
Bytes migrated(const Bytes& table) {
  Bytes out;
  for (std::size_t at = 0; at + 100 <= table.size(); at += 100) {
    out.push_back(static_cast<std::uint8_t>(table[at] + 1));
    out.insert(out.end(), table.begin() + static_cast<std::ptrdiff_t>(at + 1),
               table.begin() + static_cast<std::ptrdiff_t>(at + 8));
    out.push_back(static_cast<std::uint8_t>(at / 100));
    out.push_back(0x7F);
    out.insert(out.end(), table.begin() + static_cast<std::ptrdiff_t>(at + 8),
               table.begin() + static_cast<std::ptrdiff_t>(at + 100));
  }
  return out;
}

struct Case {
  const char* what;
  Bytes old_file;
  Bytes new_file;
  std::size_t most;          // the diff may not be larger than this
  bool highest_too = false;  // also at the highest level
};

std::vector<Case> cases() {
  const Bytes base = random_bytes(300'000, 1);
  Bytes in_place = base;
  for (std::size_t at = 1000; at < in_place.size(); at += 40'000) in_place[at] ^= 0x5A;
  Bytes shifted_pages;  // 4 KiB pages, each moved by 13 bytes against its old place
  for (std::size_t page = 0; page < base.size() / 4096; ++page) {
    shifted_pages = joined({shifted_pages, random_bytes(13, page), slice(base, page * 4096, 4096 - 13)});
  }
  // The same records, repacked into pages of another size with new page heads.
  const Bytes table = records(0, 3000, 1);
  Bytes repacked;
  for (std::size_t at = 0; at < table.size(); at += 3000) {
    repacked = joined({repacked, bytes_of("PAGEHEAD" + std::to_string(at)), slice(table, at, 3000)});
  }
  const Bytes big = random_bytes(6u << 20, 2);  // more than a chunk holds
  // Pieces of 12 bytes, too short to be matched, from anywhere in 2 MB of
  // text: literals whose old bytes lie beyond a reference of 1 MiB.
  const Bytes text = records(0, 20'000, 1);
  Bytes pieces;
  std::mt19937_64 pick(8);
  while (pieces.size() < 300'000) {
    const auto from = static_cast<std::ptrdiff_t>(pick() % (text.size() - 12));
    pieces.insert(pieces.end(), text.begin() + from, text.begin() + from + 12);
  }
  return {
      {"bytes changed in place", base, in_place, 300},
      {"bytes inserted", base, joined({slice(base, 0, 150'000), bytes_of("inserted"), slice(base, 150'000, 150'000)}),
       200},
      {"bytes deleted", base, joined({slice(base, 0, 100'000), slice(base, 100'123, 200'000)}), 200},
      {"pages moved by less than a block", base, shifted_pages, 2000},
      {"records updated", table, records(0, 3000, 2), 1000},
      {"records repacked", table, repacked, 3000},
      // Each record's bytes a little further on than where the last one's
      // ended: found a few bytes off the predicted place.
      {"records grown by a field", table, migrated(table), 1200, true},
      // The predicted old bytes turn into the run a little after it begins.
      {"run of one value moved",
       joined({slice(base, 0, 100'000), random_bytes(3000, 7), Bytes(100'000, 0xAA), slice(base, 100'000, 100'000)}),
       joined({slice(base, 0, 100'000), Bytes(150'000, 0xAA), slice(base, 100'000, 100'000)}), 600},
      {"zeros", Bytes(1 << 20, 0), joined({Bytes(500'000, 0), bytes_of("x"), Bytes(600'000, 0)}), 300},
      {"unrelated random files", random_bytes(100'000, 3), random_bytes(120'000, 4), 120'500, true},
      {"short pieces from all over the old file", text, pieces, 200'000, true},
      {"new larger than a chunk", big, joined({slice(big, 0, 3u << 20), random_bytes(2u << 20, 5), big}), 2'200'000},
      {"empty old file", Bytes(), bytes_of("new"), 200},
      {"empty new file", base, Bytes(), 200},
      {"both empty", Bytes(), Bytes(), 200},
      {"one byte each", bytes_of("a"), bytes_of("b"), 200},
      {"old shorter than new", slice(base, 0, 1000), base, 300'500},
      {"old longer than new", base, slice(base, 5000, 1000), 200},
  };
}

// At the default level, and some at the highest, whose literals are coded
// against a reference of up to 4 MiB.
TEST(SecondForm, RoundTripsAreSmallAndExact) {
  for (const Case& c : cases()) {
    for (const int level : {0, 19}) {
      if (level != 0 && !c.highest_too) continue;
      SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
      const Bytes diff = make_second_form(c.old_file, c.new_file, 93, level);
      ASSERT_TRUE(starts_form2(diff.data(), diff.size()));
      EXPECT_LE(diff.size(), c.most) << diff.size();
      ApplyResult result;
      EXPECT_EQ(rebuild(c.old_file, diff, &result), c.new_file);
      EXPECT_EQ(result.day, 93);
      EXPECT_EQ(result.size, c.new_file.size());
      EXPECT_EQ(result.check, Check::hash);
      // The same files give the same diff.
      EXPECT_EQ(make_second_form(c.old_file, c.new_file, 93, level), diff);
    }
  }
}

// A source the library knows nothing of: read by one thread only.
class PlainSource final : public RandomAccessSource {
 public:
  explicit PlainSource(const Bytes& bytes) : inner_(bytes) {}
  std::uint64_t size() const override { return inner_.size(); }
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override {
    return inner_.read_at(destination, n, offset);
  }

 private:
  MemorySource inner_;
};

// Large old files are indexed by two threads where the source allows it;
// the diff is the one a single thread makes, anchors at the seam included.
TEST(SecondForm, TheDiffIsTheSameWhateverReadsTheOldFile) {
  Bytes old_file = random_bytes(20u << 20, 11);
  // A run of zeros across the middle, where the halves meet.
  std::fill(old_file.begin() + (10 << 20) - 5000, old_file.begin() + (10 << 20) + 5000, 0);
  Bytes new_file = old_file;
  for (std::size_t at = 12345; at < new_file.size(); at += 1 << 20) new_file[at] ^= 1;
  new_file.insert(new_file.begin() + (10 << 20), 100, 0);
  CreateOptions options;
  options.form = DiffForm::second;
  MemorySource split_old(old_file), split_new(new_file);
  PlainSource single_old(old_file), single_new(new_file);
  VectorSink split, single;
  create_diff(split_old, split_new, split, options);
  create_diff(single_old, single_new, single, options);
  EXPECT_EQ(split.bytes(), single.bytes());
  EXPECT_LT(split.bytes().size(), 2000u);
  EXPECT_EQ(rebuild(old_file, split.bytes()), new_file);
}

// Extra bytes are coded against the stretch of the old file their chunk
// names (mark 02): bytes the old file has near the cursor cost next to
// nothing, and an applier rebuilds them from that stretch alone.
TEST(SecondForm, ExtraBytesAreCodedAgainstTheStretchTheirChunkNames) {
  const Bytes old_file = records(0, 10'000, 1);  // 1 MB of text
  const Bytes new_file = slice(old_file, 600'000, 200'000);
  const auto body = [&](bool with_old) {
    VectorSink sink;
    ChunkWriter::OldReader read;
    if (with_old) {
      read = [&](std::uint64_t offset, std::size_t n, std::uint8_t* into) {
        std::memcpy(into, old_file.data() + offset, n);
      };
    }
    {
      ChunkWriter writer(sink, 3, 9, read, old_file.size());
      writer.seek(600'000);
      writer.extra(new_file.data(), new_file.size());
      writer.finish();
    }
    return sink.bytes();
  };
  const Bytes alone = body(false), referenced = body(true);
  ASSERT_EQ(alone[0], 1);
  ASSERT_EQ(referenced[0], 2);
  EXPECT_LT(referenced.size() * 10, alone.size()) << referenced.size() << " " << alone.size();

  Form2Header header;
  header.day = 93;
  header.old_size = old_file.size();
  MemorySource old_source(old_file), new_source(new_file);
  header.check = CheckText{hash_of(old_source), hash_of(new_source), new_file.size()};
  Bytes diff = encode_form2_header(header);
  diff.insert(diff.end(), referenced.begin(), referenced.end());
  EXPECT_EQ(rebuild(old_file, diff), new_file);
  // Another old file of the same size: the frame decodes against other
  // bytes, and its checksum says so.
  Bytes other = old_file;
  other[600'000 + 5000] ^= 1;
  MemorySource other_source(other), diff_source(diff);
  VectorSink rebuilt;
  ApplyOptions options;
  options.check_old_file = false;
  try {
    apply_diff(other_source, diff_source, rebuilt, options);
    ADD_FAILURE() << "applied against other old bytes";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Errc::damaged_diff);
  }
}

// A pair of files of the kinds the creator is made for, from a seed: an old
// file of random bytes, words or records, and a new one made of pieces of
// it, shifted, changed a little, grown by a byte here and there, repeated
// (near twins), and of new bytes and runs. One in twenty has a few KiB of
// new text, so that its chunks name a reference.
std::pair<Bytes, Bytes> generated_pair(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static const char* const words[] = {"page ", "row ", "index ", "value ", "name ",
                                      "city ", "the ", "of ",    "12 ",    "0 "};
  const auto text = [&](std::size_t n) {
    std::string t;
    while (t.size() < n) t += words[below(10)];
    t.resize(n);
    return bytes_of(t);
  };
  const bool large = seed % 20 == 0;
  Bytes old_file;
  switch (below(3)) {
    case 0: old_file = random_bytes(below(large ? 65536 : 8192), seed); break;
    case 1: old_file = text(below(large ? 65536 : 8192)); break;
    default: old_file = records(static_cast<int>(below(1000)), static_cast<int>(below(large ? 600 : 80)), 1);
  }
  Bytes new_file;
  const std::size_t pieces = 1 + below(12);
  for (std::size_t p = 0; p < pieces; ++p) {
    const std::size_t n = 1 + below(large ? 8192 : 2048);
    const std::size_t from = below(old_file.size());
    Bytes piece = slice(old_file, from, n);
    switch (below(7)) {
      case 0:  // a few bytes changed
        for (std::size_t k = 0; k < piece.size() / 64 + 1 && !piece.empty(); ++k) piece[below(piece.size())] ^= 0x21;
        break;
      case 1: {  // grown by a byte every few dozen
        Bytes grown;
        for (std::size_t k = 0; k < piece.size(); ++k) {
          if (k % (20 + below(60)) == 0) grown.push_back(static_cast<std::uint8_t>(rng()));
          grown.push_back(piece[k]);
        }
        piece = grown;
        break;
      }
      case 2: piece = random_bytes(n, rng()); break;
      case 3: piece = text(large ? 4096 + n : n); break;
      case 4: piece = Bytes(n, static_cast<std::uint8_t>(below(3))); break;
      case 5:  // a near twin of what the new file already holds
        piece = slice(new_file, below(new_file.size()), n);
        if (!piece.empty()) piece[below(piece.size())] ^= 1;
        break;
      default: break;
    }
    new_file.insert(new_file.end(), piece.begin(), piece.end());
  }
  return {old_file, new_file};
}

// Every generated pair is rebuilt exactly, from a diff that never stores
// much more than the new file. 1,000 pairs here (a few seconds);
// scripts/test runs 10,000 (MO_GENERATED_PAIRS) in the optimised build.
TEST(SecondForm, GeneratedPairsAreRebuiltExactly) {
  const char* const asked = std::getenv("MO_GENERATED_PAIRS");
  const std::uint64_t kPairs = asked != nullptr ? std::strtoull(asked, nullptr, 10) : 1000;
  std::uint64_t referenced = 0;
  for (std::uint64_t seed = 1; seed <= kPairs; ++seed) {
    const auto [old_file, new_file] = generated_pair(seed);
    MemorySource old_source(old_file), new_source(new_file);
    VectorSink diff;
    CreateOptions options;
    options.form = DiffForm::second;
    options.day = 93;
    // Every tenth at the highest level, whose references reach further.
    options.compression_level = seed % 10 == 0 ? 19 : 1;
    create_diff(old_source, new_source, diff, options);
    const Bytes& bytes = diff.bytes();
    ASSERT_EQ(rebuild(old_file, bytes), new_file) << "seed " << seed;
    ASSERT_LE(bytes.size(), new_file.size() + new_file.size() / 50 + 200) << "seed " << seed;
    const std::size_t body = kForm2Lead + load_le32(bytes.data() + 4);
    referenced += bytes[body] == 2;
  }
  // The pairs reach the chunks that name a reference.
  EXPECT_GT(referenced, kPairs / 100);
}

// A chunk that fills up inside a stretch of differences names a reference
// of old bytes far from that stretch: reading them must leave the old bytes
// the scan holds as they were. Old pages are 256 KiB, 16 held at once: the
// stretch begins 32 pages in, the reference lies in the first pages.
TEST(SecondForm, AChunkEndingInsideDifferencesKeepsTheOldBytesItDiffersFrom) {
  std::string words;
  for (int i = 0; words.size() < (1u << 20); ++i) words += "old line " + std::to_string(i * 7) + "\n";
  const Bytes old_file = joined({bytes_of(words), random_bytes(11u << 20, 11)});
  std::string fresh;
  for (int i = 0; fresh.size() < (7u << 19); ++i) fresh += std::to_string(i * 13 % 100'003) + ";";
  Bytes changed = slice(old_file, 8u << 20, 1u << 20);
  // Found where it is whole, then a byte in twelve changed: one stretch of
  // differences, which the chunk's end falls into.
  for (std::size_t at = 4096; at < changed.size(); at += 12) ++changed[at];
  const Bytes new_file = joined({bytes_of(fresh), changed});
  const Bytes diff = make_second_form(old_file, new_file);
  EXPECT_EQ(rebuild(old_file, diff), new_file);
}

TEST(SecondForm, TheHeaderCarriesDayAndCheckTextAndIsReadLikeAPlainOne) {
  const Bytes old_file = random_bytes(5000, 7), new_file = random_bytes(6000, 8);
  const Bytes diff = make_second_form(old_file, new_file, 366);
  // The day at offset 8, whatever follows.
  EXPECT_EQ(load_le16(diff.data() + 8), 366);
  MemorySource source(diff);
  const HeaderRead header = read_diff_header(source);
  ASSERT_TRUE(header.has(HeaderField::block_size));
  EXPECT_EQ(header.header.day, 366);
  EXPECT_EQ(header.header.old_size, 5000u);
  const std::optional<CheckText> check = parse_check_text(header.header.text);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->new_size, 6000u);
  MemorySource new_source(new_file), old_source(old_file);
  EXPECT_EQ(check->new_hash, hash_of(new_source));
  EXPECT_EQ(check->old_hash, hash_of(old_source));
}

TEST(SecondForm, HeaderFieldsAreSkippedOrRefusedByTheirTag) {
  Form2Header header;
  header.day = 5;
  header.old_size = 1;
  header.fields = {{2, {1, 2, 3}}, {127, {}}};
  const Bytes bytes = encode_form2_header(header);
  const Form2Header read = decode_form2_header(bytes);
  ASSERT_EQ(read.fields.size(), 2u);
  EXPECT_EQ(read.fields[0].value, (Bytes{1, 2, 3}));
  EXPECT_FALSE(form2_signature(read));
  // A signer (tag 2) of another length than a key's is passed over, as a
  // reader before it passes over the field.
  EXPECT_FALSE(form2_signer(read));
  header.fields = {{kForm2SignerTag, Bytes(32, 9)}};
  const std::optional<PublicKey> signer = form2_signer(decode_form2_header(encode_form2_header(header)));
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->bytes.front(), 9);
  EXPECT_EQ(signer->bytes.back(), 9);

  // A field this reader must understand; a signature that is none (tag 1
  // holds exactly 64 bytes, once).
  const std::vector<std::vector<Form2Field>> refused = {
      {{128, {9}}},
      {{kForm2SignatureTag, {1, 2, 3}}},
      {{kForm2SignatureTag, Bytes(64, 1)}, {kForm2SignatureTag, Bytes(64, 2)}},
  };
  for (const std::vector<Form2Field>& fields : refused) {
    header.fields = fields;
    EXPECT_THROW(decode_form2_header(encode_form2_header(header)), Error);
  }
  header.fields = {{kForm2SignatureTag, Bytes(64, 7)}};
  const std::optional<Signature> signature = form2_signature(decode_form2_header(encode_form2_header(header)));
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->bytes[63], 7);
  Bytes flipped = bytes;
  flipped[20] ^= 1;
  EXPECT_THROW(decode_form2_header(flipped), Error);
}

// What morvel -z reports it works with: anchors every 16 bytes and about
// one index slot of 8 bytes per anchor, the index at most 32 MiB, beyond
// which the anchors lie further apart.
TEST(SecondForm, PlanFollowsTheOldFilesSize) {
  const struct {
    std::uint64_t old_size;
    std::uint64_t spacing, index_bytes;
  } cases[] = {
      {0, 16, 8 << 10},
      {100'000, 16, 64 << 10},
      {std::uint64_t{256} << 20, 64, 32 << 20},
      {std::uint64_t{1} << 30, 256, 32 << 20},
      {std::uint64_t{64} << 30, 16 << 10, 32 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_size);
    const SecondFormPlan plan = plan_second_form(CreateOptions{}, c.old_size);
    EXPECT_EQ(plan.anchor_spacing, c.spacing);
    EXPECT_EQ(plan.index_bytes, c.index_bytes);
    EXPECT_EQ(plan.level, 3);
  }
  CreateOptions level;
  level.compression_level = 25;
  EXPECT_EQ(plan_second_form(level, 1000).level, 19);
}

TEST(SecondForm, VarintsHoldEvery64BitValueInOneWayOnly) {
  const std::uint64_t values[] = {0,
                                  1,
                                  127,
                                  128,
                                  (std::uint64_t{1} << 31) - 1,
                                  std::uint64_t{1} << 31,
                                  (std::uint64_t{1} << 32) - 1,
                                  std::uint64_t{1} << 32,
                                  (std::uint64_t{1} << 32) + 1,
                                  ~std::uint64_t{0}};
  for (const std::uint64_t value : values) {
    std::uint8_t bytes[kMaxVarint];
    const std::size_t n = store_varint(bytes, value);
    const std::uint8_t* p = bytes;
    EXPECT_EQ(load_varint(p, bytes + n), value);
    EXPECT_EQ(p, bytes + n);
    const std::uint8_t* cut = bytes;
    EXPECT_FALSE(load_varint(cut, bytes + n - 1));
    const auto signed_value = static_cast<std::int64_t>(value);
    EXPECT_EQ(unzigzag(zigzag(signed_value)), signed_value);
    EXPECT_EQ(unzigzag(zigzag(-signed_value)), -signed_value);
  }
  const std::uint8_t padded[] = {0x81, 0x00};  // 1 in two bytes
  const std::uint8_t* p = padded;
  EXPECT_FALSE(load_varint(p, padded + 2));
  const std::uint8_t too_wide[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
  p = too_wide;
  EXPECT_FALSE(load_varint(p, too_wide + sizeof too_wide));
}

// An old file of any size without the memory: byte i is a hash of i.
class SyntheticOld final : public RandomAccessSource {
 public:
  explicit SyntheticOld(std::uint64_t size) : size_(size) {}
  static std::uint8_t byte_at(std::uint64_t i) { return static_cast<std::uint8_t>((i * 0x9E3779B97F4A7C15ull) >> 56); }
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override {
    const std::size_t got = offset >= size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    for (std::size_t i = 0; i < got; ++i) destination[i] = byte_at(offset + i);
    return got;
  }

 private:
  std::uint64_t size_;
};

TEST(SecondForm, InstructionsReachOffsetsBeyond32Bits) {
  const std::uint64_t two31 = std::uint64_t{1} << 31, two32 = std::uint64_t{1} << 32;
  SyntheticOld old_file(two32 + 4096);
  // Three bytes at each offset, copied (added 0) or changed (added 1).
  const std::uint64_t offsets[] = {two31 - 1, two31, two32 - 1, two32, two32 + 1, two32 + 4093};
  VectorSink body;
  Bytes expected;
  {
    ChunkWriter writer(body, 3);
    std::uint64_t cursor = 0;
    for (const std::uint64_t offset : offsets) {
      writer.seek(static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(cursor));
      std::uint8_t old_bytes[3], new_bytes[3];
      for (int i = 0; i < 3; ++i) {
        old_bytes[i] = SyntheticOld::byte_at(offset + i);
        new_bytes[i] = static_cast<std::uint8_t>(old_bytes[i] + (offset & 1));
      }
      writer.add(new_bytes, old_bytes, 3);
      writer.extra(reinterpret_cast<const std::uint8_t*>("|"), 1);
      expected.insert(expected.end(), new_bytes, new_bytes + 3);
      expected.push_back('|');
      cursor = offset + 3;
    }
    writer.finish();
  }
  Form2Header header;
  header.day = 1;
  header.old_size = old_file.size();
  header.check.new_size = expected.size();
  MemorySource expected_source(expected);
  header.check.new_hash = hash_of(expected_source);
  Bytes diff = encode_form2_header(header);
  diff.insert(diff.end(), body.bytes().begin(), body.bytes().end());

  MemorySource diff_source(diff);
  VectorSink rebuilt;
  // No bound on the second form's sizes unless one is set.
  const ApplyOptions options;
  apply_diff(old_file, diff_source, rebuilt, options);
  EXPECT_EQ(rebuilt.bytes(), expected);

  // One byte more at the end of the old file is beyond it.
  SyntheticOld shorter(two32 + 4095);
  header.old_size = shorter.size();
  Bytes beyond = encode_form2_header(header);
  beyond.insert(beyond.end(), body.bytes().begin(), body.bytes().end());
  MemorySource beyond_source(beyond);
  VectorSink unused;
  try {
    apply_diff(shorter, beyond_source, unused, options);
    ADD_FAILURE() << "applied";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Errc::damaged_diff);
  }
}

}  // namespace
}  // namespace morvel_core::test
