// The second form's chunks: what the writer puts down the reader gives back
// as the same new file, over chunk boundaries and both ways of the cursor,
// and a body damaged anywhere is refused rather than decoded to another file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "form2/form2_chunks.h"
#include "morvel_core/error.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;

namespace {

// One call on the writer: bytes added at the cursor (the new bytes, against
// the old ones there), extra bytes, or a seek.
struct Step {
  enum Kind { add, extra, seek } kind;
  std::uint64_t n = 0;      // bytes for add and extra
  std::int64_t delta = 0;   // for seek
  std::uint8_t change = 0;  // add: every 97th byte of the old ones plus this
};

struct Written {
  Bytes body;
  Bytes new_file;
};

// The steps through a writer, and the new file they describe, made here.
Written write(const Bytes& old_file, const std::vector<Step>& steps, bool threaded, bool with_reference) {
  Written out;
  VectorSink sink;
  ChunkWriter::OldReader read;
  if (with_reference) {
    read = [&](std::uint64_t offset, std::size_t n, std::uint8_t* into) {
      std::memcpy(into, old_file.data() + offset, n);
    };
  }
  std::uint64_t cursor = 0;
  std::uint64_t extra_seed = 1;
  {
    ChunkWriter writer(sink, 3, 9, read, old_file.size(), threaded);
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::add: {
          Bytes changed(old_file.begin() + static_cast<std::ptrdiff_t>(cursor),
                        old_file.begin() + static_cast<std::ptrdiff_t>(cursor + step.n));
          for (std::size_t i = 0; i < changed.size(); i += 97)
            changed[i] = static_cast<std::uint8_t>(changed[i] + step.change);
          writer.add(changed.data(), old_file.data() + cursor, changed.size());
          out.new_file.insert(out.new_file.end(), changed.begin(), changed.end());
          cursor += step.n;
          break;
        }
        case Step::extra: {
          const Bytes bytes = random_bytes(static_cast<std::size_t>(step.n), ++extra_seed);
          writer.extra(bytes.data(), bytes.size());
          out.new_file.insert(out.new_file.end(), bytes.begin(), bytes.end());
          break;
        }
        case Step::seek:
          writer.seek(step.delta);
          cursor = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor) + step.delta);
          break;
      }
    }
    writer.finish();
    EXPECT_EQ(writer.new_bytes(), out.new_file.size());
  }
  out.body = sink.bytes();
  return out;
}

// The new file the body describes, carried out as an applier does.
Bytes read(const Bytes& old_file, const Bytes& body) {
  MemorySource source(body), old_source(old_file);
  ChunkReader reader(source, &old_source);
  Bytes rebuilt;
  std::uint64_t cursor = 0;
  while (reader.next()) {
    Instruction instruction;
    while (reader.next_instruction(instruction)) {
      if (instruction.copy + instruction.add > old_file.size() - std::min<std::uint64_t>(cursor, old_file.size())) {
        throw Error(Errc::damaged_diff);
      }
      rebuilt.insert(rebuilt.end(), old_file.begin() + static_cast<std::ptrdiff_t>(cursor),
                     old_file.begin() + static_cast<std::ptrdiff_t>(cursor + instruction.copy));
      cursor += instruction.copy;
      const std::uint8_t* added = reader.added(static_cast<std::size_t>(instruction.add));
      for (std::uint64_t i = 0; i < instruction.add; ++i) {
        rebuilt.push_back(static_cast<std::uint8_t>(old_file[cursor + i] + added[i]));
      }
      cursor += instruction.add;
      const std::uint8_t* extra = reader.extra(static_cast<std::size_t>(instruction.extra));
      rebuilt.insert(rebuilt.end(), extra, extra + instruction.extra);
      cursor = static_cast<std::uint64_t>(static_cast<std::int64_t>(cursor) + instruction.seek);
    }
  }
  return rebuilt;
}

}  // namespace

TEST(ChunkCodec, WhatIsWrittenIsReadBackAsTheSameFile) {
  const Bytes old_file = random_bytes(std::size_t{6} << 20, 3);
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"the old file unchanged", {{Step::add, old_file.size()}}},
      {"changes all over", {{Step::add, old_file.size(), 0, 5}}},
      {"extra bytes alone", {{Step::extra, 300'000}}},
      {"more than a chunk of extra bytes", {{Step::extra, (std::uint64_t{5} << 20) + 5}}},
      {"back and forth",
       {{Step::seek, 0, 4'000'000},
        {Step::add, 100'000, 0, 1},
        {Step::extra, 17},
        {Step::seek, 0, -4'100'000},
        {Step::add, 3'000'000},
        {Step::extra, 1},
        {Step::seek, 0, -1},
        {Step::add, 3'000'000, 0, 9}}},
  };
  for (const Case& c : cases) {
    for (const bool threaded : {false, true}) {
      for (const bool with_reference : {false, true}) {
        const Written written = write(old_file, c.steps, threaded, with_reference);
        EXPECT_EQ(read(old_file, written.body), written.new_file)
            << c.name << (threaded ? ", threaded" : "") << (with_reference ? ", with references" : "");
      }
    }
  }
}

TEST(ChunkCodec, ADamagedBodyIsRefused) {
  const Bytes old_file = random_bytes(std::size_t{1} << 20, 4);
  const Written written =
      write(old_file, {{Step::add, 400'000, 0, 3}, {Step::extra, 5000}, {Step::seek, 0, 1000}, {Step::add, 1000}},
            false, true);
  ASSERT_EQ(read(old_file, written.body), written.new_file);
  const auto refused = [&](const Bytes& body) {
    try {
      read(old_file, body);
    } catch (const Error& error) {
      return error.code() == Errc::damaged_diff;
    }
    return false;
  };
  // Refused, or, where the damage changed nothing that is decoded (the
  // reference's place for extra bytes that use none of it), the same file.
  const auto refused_or_same = [&](const Bytes& body) {
    try {
      return read(old_file, body) == written.new_file;
    } catch (const Error& error) {
      return error.code() == Errc::damaged_diff;
    }
  };
  // Cut anywhere, or followed by a byte more.
  for (std::size_t keep = 0; keep < written.body.size(); keep += 1 + keep / 3) {
    EXPECT_TRUE(refused(Bytes(written.body.begin(), written.body.begin() + static_cast<std::ptrdiff_t>(keep))))
        << "cut to " << keep;
  }
  Bytes longer = written.body;
  longer.push_back(0);
  EXPECT_TRUE(refused(longer));
  // A bit flipped anywhere in the chunk's head, its sizes and its frames
  // (which carry checksums), or in the end mark.
  std::size_t flipped = 0, refusals = 0;
  for (std::size_t at = 0; at < written.body.size(); at += 1 + at / 8) {
    Bytes damaged = written.body;
    damaged[at] ^= 0x10;
    EXPECT_TRUE(refused_or_same(damaged)) << "bit flipped at " << at;
    ++flipped;
    refusals += refused(damaged);
  }
  EXPECT_GT(flipped, 20u);
  EXPECT_GT(refusals, flipped - 3);
}

}  // namespace morvel_core::test
