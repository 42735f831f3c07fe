// The second diff form in the library: round trips over the changes it is
// made for, its integers and header, and instructions at offsets beyond
// 32 bits, applied against a synthetic old file.
#include <gtest/gtest.h>

#include <algorithm>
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

Bytes make_second_form(const Bytes& old_file, const Bytes& new_file, std::uint16_t day = 93) {
  MemorySource old_source(old_file), new_source(new_file);
  VectorSink diff;
  CreateOptions options;
  options.form = DiffForm::second;
  options.day = day;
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

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t n) {
  from = std::min(from, bytes.size());
  n = std::min(n, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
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

struct Case {
  const char* what;
  Bytes old_file;
  Bytes new_file;
  std::size_t most;  // the diff may not be larger than this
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
  return {
      {"bytes changed in place", base, in_place, 300},
      {"bytes inserted", base, joined({slice(base, 0, 150'000), bytes_of("inserted"), slice(base, 150'000, 150'000)}),
       200},
      {"bytes deleted", base, joined({slice(base, 0, 100'000), slice(base, 100'123, 200'000)}), 200},
      {"pages moved by less than a block", base, shifted_pages, 2000},
      {"records updated", table, records(0, 3000, 2), 1000},
      {"records repacked", table, repacked, 3000},
      // The predicted old bytes turn into the run a little after it begins.
      {"run of one value moved",
       joined({slice(base, 0, 100'000), random_bytes(3000, 7), Bytes(100'000, 0xAA), slice(base, 100'000, 100'000)}),
       joined({slice(base, 0, 100'000), Bytes(150'000, 0xAA), slice(base, 100'000, 100'000)}), 600},
      {"zeros", Bytes(1 << 20, 0), joined({Bytes(500'000, 0), bytes_of("x"), Bytes(600'000, 0)}), 300},
      {"unrelated random files", random_bytes(100'000, 3), random_bytes(120'000, 4), 120'500},
      {"new larger than a chunk", big, joined({slice(big, 0, 3u << 20), random_bytes(2u << 20, 5), big}), 2'200'000},
      {"empty old file", Bytes(), bytes_of("new"), 200},
      {"empty new file", base, Bytes(), 200},
      {"both empty", Bytes(), Bytes(), 200},
      {"one byte each", bytes_of("a"), bytes_of("b"), 200},
      {"old shorter than new", slice(base, 0, 1000), base, 300'500},
      {"old longer than new", base, slice(base, 5000, 1000), 200},
  };
}

TEST(SecondForm, RoundTripsAreSmallAndExact) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Bytes diff = make_second_form(c.old_file, c.new_file);
    ASSERT_TRUE(starts_form2(diff.data(), diff.size()));
    EXPECT_LE(diff.size(), c.most) << diff.size();
    ApplyResult result;
    EXPECT_EQ(rebuild(c.old_file, diff, &result), c.new_file);
    EXPECT_EQ(result.day, 93);
    EXPECT_EQ(result.size, c.new_file.size());
    EXPECT_EQ(result.check, Check::hash);
    // The same files give the same diff.
    EXPECT_EQ(make_second_form(c.old_file, c.new_file), diff);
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

// What morvel -z reports it works with: anchors every 64 bytes and about
// one index slot of 8 bytes per anchor, the index at most 32 MiB, beyond
// which the anchors lie further apart.
TEST(SecondForm, PlanFollowsTheOldFilesSize) {
  const struct {
    std::uint64_t old_size;
    std::uint64_t spacing, index_bytes;
  } cases[] = {
      {0, 64, 8 << 10},
      {100'000, 64, 16 << 10},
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
