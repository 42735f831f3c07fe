// The creator's core against the scan's worked examples, and against a plain
// model of the scan on many generated pairs.
#include <gtest/gtest.h>

#include <random>

#include "codec/diff_decoder.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/file_crc.h"
#include "morvel_core/stream.h"
#include "plain/diff_record.h"
#include "plain/diff_writer.h"
#include "plain/match_scan.h"
#include "plain/old_blocks.h"
#include "plain/old_index.h"
#include "plain/rolling_hash.h"
#include "plain/window_reader.h"
#include "support/reference_diff.h"
#include "support/test_support.h"

namespace morvel_core {

using namespace morvel_core::detail;
namespace {

using test::Bytes;

Bytes make(const Bytes& old_file, const Bytes& new_file, std::uint16_t block_size,
           std::uint64_t hash_base = 0x1234567) {
  const auto block_count = static_cast<std::uint16_t>(std::min<std::size_t>(old_file.size() / block_size, 65535));
  const auto new_size = static_cast<std::int64_t>(new_file.size());
  MemorySource old_sequence(old_file), old_blocks(old_file), new_sequence(new_file), new_bytes(new_file);
  VectorSink sink;
  DiffHeader header{"", 93, static_cast<std::uint32_t>(old_file.size()), block_size};
  // The creator's steps for a settled geometry: index, header, scan, trailer.
  const RollingHash hash(block_size, hash_base);
  OldBlocks blocks(old_blocks, block_size, block_count);
  const OldIndex index(old_sequence, blocks, hash, block_size, block_count);
  DiffWriter writer(sink);
  writer.write_header(header);
  WindowReader reader(new_sequence, new_size, block_size);
  MatchScan(index, blocks, hash, reader, new_bytes, writer, block_size, new_size).run();
  writer.write_trailer(reader.finish_file_crc());
  return sink.bytes();
}

// Rebuilds the new file from a diff, independently of the applier.
Bytes rebuild(const Bytes& old_file, const Bytes& diff) {
  MemorySource source(diff);
  DiffDecoder reader(source);
  const std::uint16_t block_size = reader.read_header().header.block_size;
  std::int64_t remaining = static_cast<std::int64_t>(diff.size()) - 13;
  Bytes out;
  DiffRecord record;
  while (remaining > 0 && reader.read_record(record) == DiffDecoder::RecordStatus::ok) {
    remaining -= static_cast<std::int64_t>(record.length);
    if (record.kind == RecordKind::literal) {
      Bytes bytes(record.count);
      reader.read_bytes(bytes.data(), record.count);
      out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
      const auto from = old_file.begin() + std::ptrdiff_t{record.start_block} * block_size;
      out.insert(out.end(), from, from + std::ptrdiff_t(record.count) * block_size);
    }
  }
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(reader.read_trailer(), file_crc_of(out.data(), out.size()));
  return out;
}

struct Record {
  bool copy;
  std::uint32_t first;   // copy: count of blocks; literal: offset
  std::uint32_t second;  // copy: start block; literal: count
};

Bytes expected_diff(const Bytes& old_file, const Bytes& new_file, std::uint16_t block_size,
                    std::initializer_list<Record> records) {
  const auto header = encode_diff_header(DiffHeader{"", 93, static_cast<std::uint32_t>(old_file.size()), block_size});
  Bytes diff(header.begin(), header.end());
  for (const Record& r : records) {
    const RecordHead head =
        r.copy ? encode_copy_head(static_cast<std::uint16_t>(r.first), static_cast<std::uint16_t>(r.second))
               : encode_literal_head(r.second);
    diff.insert(diff.end(), head.bytes.begin(), head.bytes.begin() + head.size);
    if (!r.copy) diff.insert(diff.end(), new_file.begin() + r.first, new_file.begin() + r.first + r.second);
  }
  const std::uint32_t crc = file_crc_of(new_file.data(), new_file.size());
  for (int i = 0; i < 4; ++i) diff.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return diff;
}

Bytes text(std::initializer_list<std::string> parts) {
  Bytes bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

const std::string X = "XXXXXXXX", Y = "YYYYYYYY", Z = "ZZZZZZZZ";

struct Example {
  const char* name;
  Bytes old_file, new_file;
  std::uint16_t block_size;
  std::initializer_list<Record> records;
};

TEST(MatchScan, WorkedExamples) {
  const Bytes xyxyz = text({X, Y, X, Y, Z});
  const Example examples[] = {
      // The run ends at the highest blocks; block 4 is found because it
      // follows block 3, a candidate of the ended run.
      {"insertions", xyxyz, text({X, Y, "p", Z, "q"}), 8, {{true, 2, 2}, {false, 16, 1}, {true, 1, 4}, {false, 25, 1}}},
      {"longest run", xyxyz, text({X, Y, X, Y, "p"}), 8, {{true, 4, 0}, {false, 32, 1}}},
      {"shorter than a block", xyxyz, text({"XXXXXXX"}), 8, {{false, 0, 7}}},
      {"one equal block", xyxyz, text({Z}), 8, {{true, 1, 4}}},
      {"one other block", xyxyz, text({"XXXXYYYY"}), 8, {{false, 0, 8}}},
      // The last window would end at the last byte and is never examined.
      {"identical whole blocks", text({X, Y, Z}), text({X, Y, Z}), 8, {{true, 2, 0}, {false, 16, 8}}},
      {"identical with a tail", text({X, Y, Z, "abc"}), text({X, Y, Z, "abc"}), 8, {{true, 3, 0}, {false, 24, 3}}},
      {"nothing equal", xyxyz, text({"abcdefghijklmnopqrstuvwxyz"}), 8, {{false, 0, 26}}},
      // A run cannot grow past the last old block.
      {"all blocks equal", Bytes(64, 'A'), Bytes(81, 'A'), 16, {{true, 4, 0}, {true, 1, 3}, {false, 80, 1}}},
      // Equal XOR CRCs, unequal bytes: never a match.
      {"crc twins", text({"abcdefgh"}), text({"efghabcd", "X"}), 8, {{false, 0, 9}}},
      // Block 0 starts a new run after a run but never continues one.
      {"block zero after a run", text({X, Y}), text({Y, X, Y}), 8, {{true, 1, 1}, {true, 1, 0}, {false, 16, 8}}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    const Bytes expected = expected_diff(e.old_file, e.new_file, e.block_size, e.records);
    EXPECT_EQ(test::reference_diff(e.old_file, e.new_file, e.block_size,
                                   static_cast<std::uint16_t>(e.old_file.size() / e.block_size), 93),
              expected);
    EXPECT_EQ(make(e.old_file, e.new_file, e.block_size), expected);
    EXPECT_EQ(rebuild(e.old_file, expected), e.new_file);
  }
}

// Pairs of the kinds that real files and crafted ones produce.
class PairGenerator {
 public:
  explicit PairGenerator(std::uint64_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // Bytes from a small alphabet, so that equal blocks and near misses abound.
  Bytes sparse(std::size_t n, int letters) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>('a' + below(static_cast<std::size_t>(letters)));
    return bytes;
  }

  Bytes random(std::size_t n) { return sparse(n, 256); }

  // Mostly zero, with a few short runs of other bytes.
  Bytes zero_regions(std::size_t n) {
    Bytes bytes(n, 0);
    for (std::size_t k = below(8); k > 0; --k) {
      const std::size_t at = below(n);
      const std::size_t len = std::min(n - at, 1 + below(40));
      for (std::size_t i = 0; i < len; ++i) bytes[at + i] = static_cast<std::uint8_t>(1 + below(3));
    }
    return bytes;
  }

  // A few distinct blocks repeated in a random order.
  Bytes repeated_blocks(std::size_t n, std::size_t block) {
    const std::size_t kinds = 1 + below(3);
    Bytes bytes;
    while (bytes.size() < n) {
      const std::size_t kind = below(kinds);
      for (std::size_t i = 0; i < block && bytes.size() < n; ++i)
        bytes.push_back(static_cast<std::uint8_t>(kind * 7 + (i % 3)));
    }
    return bytes;
  }

  // The old file's pieces shuffled, edited, with insertions and deletions.
  Bytes edited(const Bytes& old_file, std::size_t block) {
    Bytes out;
    std::size_t at = 0;
    while (out.size() < old_file.size() * 2 && below(20) != 0) {
      switch (below(6)) {
        case 0: at = below(old_file.size()); break;                                          // jump
        case 1: at = (below(old_file.size() / block + 1) * block) % old_file.size(); break;  // block-aligned jump
        case 2:
          for (std::size_t k = below(5) + 1; k > 0; --k) out.push_back(static_cast<std::uint8_t>(below(256)));
          break;
        default: {
          const std::size_t len = std::min(old_file.size() - at, 1 + below(block * 6));
          out.insert(out.end(), old_file.begin() + at, old_file.begin() + at + len);
          at = (at + len) % old_file.size();
        }
      }
    }
    while (out.size() < 8) out.push_back('!');
    return out;
  }

 private:
  std::mt19937_64 random_;
};

TEST(MatchScan, MatchesThePlainModelOnGeneratedPairs) {
  PairGenerator gen(20261216);
  int cases = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::uint16_t block = static_cast<std::uint16_t>(4 * (1 + gen.below(i % 5 == 0 ? 16 : 3)));
    const std::size_t old_size = block + gen.below(i % 7 == 0 ? 5000 : 300);
    Bytes old_file, new_file;
    switch (i % 6) {
      case 0:
        old_file = gen.sparse(old_size, 2);
        new_file = gen.sparse(gen.below(400) + 8, 2);
        break;
      case 1:
        old_file = gen.sparse(old_size, 3);
        new_file = gen.edited(old_file, block);
        break;
      case 2:
        old_file = gen.zero_regions(old_size);
        new_file = gen.edited(old_file, block);
        break;
      case 3:
        old_file = gen.repeated_blocks(old_size, block);
        new_file = gen.edited(old_file, block);
        break;
      case 4:
        old_file = gen.random(old_size);
        new_file = gen.edited(old_file, block);
        break;
      default:
        old_file = gen.zero_regions(old_size);
        new_file = gen.zero_regions(gen.below(3000) + 8);
        break;
    }
    if (old_file.size() < block) continue;
    SCOPED_TRACE(testing::Message() << "case " << i << ": block " << block << ", old " << old_file.size() << ", new "
                                    << new_file.size());
    const Bytes expected =
        test::reference_diff(old_file, new_file, block, static_cast<std::uint16_t>(old_file.size() / block), 93);
    ASSERT_EQ(make(old_file, new_file, block), expected);
    // Another hash base: the diff depends on the bytes alone.
    ASSERT_EQ(make(old_file, new_file, block, 987654321), expected);
    ASSERT_EQ(rebuild(old_file, expected), new_file);
    ++cases;
  }
  EXPECT_GT(cases, 1400);
}

TEST(MatchScan, ManyEqualBlocksTakeTheBitmapPathsAndStayExact) {
  // Thousands of blocks with large classes of equal blocks: runs over zero
  // pages and patterned pages, mixed with unique blocks.
  PairGenerator gen(77);
  for (int i = 0; i < 16; ++i) {
    const std::uint16_t block = 4;
    Bytes old_file;
    for (int b = 0; b < 1000; ++b) {
      const std::size_t kind = gen.below(10);
      for (int k = 0; k < block; ++k) {
        old_file.push_back(kind < 5   ? 0
                           : kind < 8 ? static_cast<std::uint8_t>(kind)
                                      : static_cast<std::uint8_t>(gen.below(256)));
      }
    }
    const Bytes new_file = i % 2 ? gen.edited(old_file, block) : gen.zero_regions(4'000);
    const Bytes expected = test::reference_diff(old_file, new_file, block, 1000, 93);
    ASSERT_EQ(make(old_file, new_file, block), expected) << "case " << i;
  }
}

TEST(MatchScan, BlocksSharingOneCrcAreToldApart) {
  // Every block is a word repeated, so every block CRC is 0: hundreds of
  // classes share it, and windows of the new file share it too.
  PairGenerator gen(11);
  const std::uint16_t block = 8;
  auto twin_block = [&](Bytes& to) {
    const Bytes word = gen.random(4);
    to.insert(to.end(), word.begin(), word.end());
    to.insert(to.end(), word.begin(), word.end());
  };
  for (int i = 0; i < 6; ++i) {
    Bytes old_file;
    for (int b = 0; b < 300; ++b) twin_block(old_file);
    Bytes new_file = gen.edited(old_file, block);
    for (int b = 0; b < 50; ++b) twin_block(new_file);  // same CRC, no class
    const Bytes expected = test::reference_diff(old_file, new_file, block, 300, 93);
    ASSERT_EQ(make(old_file, new_file, block), expected) << "case " << i;
  }
}

}  // namespace
}  // namespace morvel_core
