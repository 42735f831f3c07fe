// The second form's scan: what it finds of the old file in the new one,
// told by the instructions it writes (decoded again): an unchanged file is
// copied whole, bytes changed in place cost their differences, and content
// that moved or was inserted costs about what is new in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "form2/anchor_index.h"
#include "form2/delta_scan.h"
#include "form2/form2_chunks.h"
#include "form2/new_window.h"
#include "form2/old_pages.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;

namespace {

struct Scanned {
  Bytes rebuilt;
  std::uint64_t copied = 0, added = 0, extra = 0;
  std::uint64_t changed = 0;  // added bytes that are not zero
  std::uint64_t instructions = 0;
};

// Scans new_file against old_file as the creator does, and carries out what
// the scan wrote.
Scanned scan(const Bytes& old_file, const Bytes& new_file) {
  MemorySource old_source(old_file), new_source(new_file);
  AnchorIndex index(AnchorIndex::plan(old_file.size(), 4, 22));
  index.build(old_source, {});
  VectorSink body;
  {
    OldPages old_pages(old_source, FileRole::old_file);
    NewWindow window(new_source);
    ChunkWriter writer(body, 3, 9, {}, old_file.size(), false);
    DeltaScan(index, old_pages, window, writer).run();
    writer.finish();
  }
  Scanned out;
  MemorySource source(body.bytes());
  ChunkReader reader(source);
  std::uint64_t cursor = 0;
  while (reader.next()) {
    Instruction in;
    while (reader.next_instruction(in)) {
      ++out.instructions;
      out.rebuilt.insert(out.rebuilt.end(), old_file.begin() + static_cast<std::ptrdiff_t>(cursor),
                         old_file.begin() + static_cast<std::ptrdiff_t>(cursor + in.copy));
      cursor += in.copy;
      const std::uint8_t* added = reader.added(static_cast<std::size_t>(in.add));
      for (std::uint64_t i = 0; i < in.add; ++i) {
        out.rebuilt.push_back(static_cast<std::uint8_t>(old_file[cursor + i] + added[i]));
        out.changed += added[i] != 0;
      }
      cursor += in.add;
      const std::uint8_t* extra = reader.extra(static_cast<std::size_t>(in.extra));
      out.rebuilt.insert(out.rebuilt.end(), extra, extra + in.extra);
      out.copied += in.copy;
      out.added += in.add;
      out.extra += in.extra;
      cursor = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor) + in.seek);
    }
  }
  return out;
}

}  // namespace

TEST(DeltaScan, AnUnchangedFileIsCopiedWhole) {
  const Bytes old_file = random_bytes(std::size_t{2} << 20, 11);
  const Scanned s = scan(old_file, old_file);
  ASSERT_EQ(s.rebuilt, old_file);
  EXPECT_EQ(s.extra, 0u);
  EXPECT_EQ(s.changed, 0u);
  EXPECT_LE(s.instructions, 2u);
}

TEST(DeltaScan, EachKindOfChangeCostsAboutWhatIsNewInIt) {
  const std::size_t size = std::size_t{2} << 20;
  const Bytes old_file = random_bytes(size, 12);
  Bytes in_place = old_file;
  for (std::size_t at = 4096; at < size; at += 64 * 1024) in_place[at] ^= 0x5A;  // a byte a page
  const Bytes inserted = random_bytes(3000, 13);
  struct Case {
    const char* name;
    Bytes new_file;
    std::uint64_t new_bytes;  // bytes the new file holds that the old one does not
  };
  const Case cases[] = {
      {"bytes changed in place", in_place, size / (64 * 1024)},
      {"bytes inserted", joined({slice(old_file, 0, size / 3), inserted, slice(old_file, size / 3, size - size / 3)}),
       3000},
      {"bytes deleted",
       joined({slice(old_file, 0, size / 3), slice(old_file, size / 3 + 5000, size - size / 3 - 5000)}), 0},
      {"halves swapped", joined({slice(old_file, size / 2, size / 2), slice(old_file, 0, size / 2)}), 0},
      {"a record moved a few bytes on",
       joined({slice(old_file, 0, 100'000), slice(old_file, 100'010, 50'000), slice(old_file, 100'000, 10),
               slice(old_file, 150'010, size - 150'010)}),
       0},
  };
  for (const Case& c : cases) {
    const Scanned s = scan(old_file, c.new_file);
    ASSERT_EQ(s.rebuilt, c.new_file) << c.name;
    // What is new costs extra or changed bytes; what the old file had costs
    // a few dozen bytes at each place it was taken up again, never a
    // stretch of it.
    EXPECT_LE(s.extra + s.changed, c.new_bytes + 16 * (s.instructions + 1)) << c.name;
    EXPECT_LE(s.instructions, 8 + 2 * c.new_bytes) << c.name;
    EXPECT_GE(s.copied + s.added, c.new_file.size() - c.new_bytes - 64 * (s.instructions + 1)) << c.name;
  }
}

TEST(DeltaScan, UnrelatedBytesAreStoredAsTheyAre) {
  const Bytes old_file = random_bytes(std::size_t{1} << 20, 14);
  const Bytes new_file = random_bytes(std::size_t{1} << 20, 15);
  const Scanned s = scan(old_file, new_file);
  ASSERT_EQ(s.rebuilt, new_file);
  // Nothing of the old file is taken for bytes it does not hold.
  EXPECT_GE(s.extra + s.changed, new_file.size() - new_file.size() / 100);
}

}  // namespace morvel_core::test
