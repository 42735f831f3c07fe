// Compressed diffs as streams: ZstdSink writes one zstd frame, ZstdSource
// reads one back and refuses anything else, DiffDecoder tells compressed diffs
// from plain ones. The zstd program, where installed, is held to both.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "codec/diff_decoder.h"
#include "io/zstd_frame.h"
#include "io/zstd_sink.h"
#include "io/zstd_source.h"
#include "morvel_core/error.h"
#include "morvel_core/file_stream.h"
#include "support/test_support.h"
#include "support/zstd_frames.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Random stretches between stretches of text, so that the data compresses in
// part, as a diff's literals and record heads do.
Bytes mixed_bytes(std::size_t n, std::uint64_t seed) {
  // Each period of 96 KiB is 64 KiB of text followed by 32 KiB left random. For n = 200,000 the
  // text covers 0 to 65,535, 98,304 to 163,839 and 196,608 to the end, where std::min cuts the
  // last stretch short.
  static const std::string text = "the quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. ";
  Bytes bytes = random_bytes(n, seed);
  for (std::size_t at = 0; at < n; at += 96 * 1024) {
    // Read before the loop below overwrites that byte. The random value, 0 to 255, shifts where in
    // the sentence a stretch begins, so the stretches need not be copies of each other.
    const std::size_t offset = bytes[at];
    for (std::size_t i = at; i < std::min(n, at + 64 * 1024); ++i) bytes[i] = text[(i + offset) % text.size()];
  }
  return bytes;
}

// A source without random access or a known length, as a pipe is.
class StreamOnly final : public ByteSource {
 public:
  explicit StreamOnly(const Bytes& bytes) : inner_(bytes) {}
  // Only read() is forwarded, so the length and random access that the inner source has stay
  // hidden from whoever holds this object.
  std::size_t read(std::uint8_t* destination, std::size_t n) override { return inner_.read(destination, n); }

 private:
  MemorySource inner_;
};

// Reads like the applier where the length is known: never past bytes_left().
Bytes drain(ByteSource& source) {
  Bytes out;
  Bytes piece(100'000);
  for (;;) {
    // Asked anew each round, since the count falls as bytes are read. 200,000 bytes of known
    // length take two reads of 100,000 and end here at zero left; with the length unknown, a third
    // read that comes back short ends the loop instead.
    const std::optional<std::uint64_t> left = source.bytes_left();
    // No read follows once nothing is left. A source of declared size must therefore report a bad
    // checksum or trailing data no later than the read that delivers its last byte, or no caller
    // of this kind would notice.
    if (left && *left == 0) return out;
    const std::size_t want =
        left ? static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), *left)) : piece.size();
    const std::size_t got = source.read(piece.data(), want);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    // A short read counts as the end of the data, even where more was announced. Truncation shows
    // only if the source throws or the caller compares the result.
    if (got < want) return out;
  }
}

Bytes decompress(const Bytes& frame) {
  MemorySource source(frame);
  ZstdSource zstd(source);
  return drain(zstd);
}

Bytes compress(const Bytes& data, int level = 3, bool pledged = true) {
  VectorSink sink;
  // A pledge of an empty input is an optional holding 0, which is not the same as no pledge at
  // all.
  ZstdSink zstd(sink, {level, 0u, pledged ? std::optional<std::uint64_t>(data.size()) : std::nullopt});
  zstd.write(data.data(), data.size());
  // The frame is complete only after finish(), so the sink's bytes are taken after it.
  zstd.finish();
  return sink.bytes();
}

// The window a frame of ours asks for, from its header (not a single segment).
std::uint64_t window_of(const Bytes& frame) {
  EXPECT_GE(frame.size(), 6u);
  // With this flag set the header has no window byte, and frame[5] would belong to another field.
  EXPECT_EQ(frame[4] & 0x20, 0) << "single segment";
  // The upper five bits of the byte are an exponent above 10, the lower three count eighths to
  // add. 0x88 gives 10 + 17 and no eighths, so 2^27; 0x51 gives 2^20 plus one eighth, 1,179,648.
  const int log = 10 + (frame[5] >> 3);
  return (std::uint64_t{1} << log) + (std::uint64_t{1} << log) / 8 * (frame[5] & 7);
}

// Through libzstd directly, with a window of 2^27 and long-distance matching,
// the size left undeclared so that the window is not fitted to the data.
Bytes long_window_frame(const Bytes& data) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  // Room for the whole frame in the worst case, so that neither loop nor end call ever has to wait
  // for output space.
  Bytes frame(ZSTD_compressBound(data.size()) + 64);
  ZSTD_outBuffer output{frame.data(), frame.size(), 0};
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  // Feeding the input with ZSTD_e_continue starts the frame before its end is known. Handing
  // everything over with ZSTD_e_end in the first call would tell libzstd the size, and the window
  // would shrink to fit.
  while (ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_continue) > 0 && input.pos < input.size) {
  }
  // Zero means that the frame is written out entirely; any other value would leave bytes inside
  // the context.
  EXPECT_EQ(ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_end), 0u);
  frame.resize(output.pos);
  // Guards the refusal test that uses this frame: with a smaller window the frame would be an
  // acceptable one.
  EXPECT_EQ(window_of(frame), std::uint64_t{1} << 27);
  return frame;
}

TEST(ZstdStreamTest, WhatIsWrittenReadsBack) {
  struct Case {
    const char* what;
    std::size_t size;
    int level;
    unsigned workers;
    bool pledged;
  };
  const Case cases[] = {
      {"nothing", 0, 3, 0, false},
      {"nothing, size pledged", 0, 3, 2, true},
      {"one byte", 1, 1, 0, true},
      {"5 MiB, level 1", 5 * kMiB, 1, 0, false},
      {"5 MiB, level 3, two workers", 5 * kMiB, 3, 2, true},
      {"5 MiB, level 6, two workers", 5 * kMiB, 6, 2, false},
      {"3 MiB, level 9, two workers", 3 * kMiB, 9, 2, true},
      {"300 KiB, level 19", 300 * 1024, 19, 0, true},
  };
  // Record heads, literal pieces and stretches larger than any buffer.
  const std::size_t pieces[] = {1, 3, 5000, 64000, 300'000, 17, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = mixed_bytes(c.size, c.size + 1);
    VectorSink inner;
    ZstdSink sink(inner, {c.level, c.workers, c.pledged ? std::optional<std::uint64_t>(c.size) : std::nullopt});
    EXPECT_EQ(sink.workers(), c.workers);
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
      const std::size_t n = std::min(pieces[i % std::size(pieces)], data.size() - at);
      sink.write(data.data() + at, n);
      at += n;
      if (i == 4 && at < data.size()) {
        // A flush delivers all so far, and the frame goes on.
        sink.flush();
        EXPECT_EQ(sink.compressed_size(), inner.bytes().size());
        MemorySource so_far(inner.bytes());
        ZstdSource partial(so_far);
        Bytes prefix(at);
        // Exactly the bytes written so far are asked for, because the frame has no end yet and
        // reading on would run into missing input.
        EXPECT_EQ(partial.read(prefix.data(), at), at);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), data.begin()));
      }
    }
    sink.finish();
    EXPECT_EQ(sink.compressed_size(), inner.bytes().size());

    MemorySource source(inner.bytes());
    ZstdSource zstd(source);
    // libzstd declares the size of what reaches it all at once, pledged or not.
    if (c.pledged) {
      EXPECT_EQ(zstd.bytes_left(), c.size);
    }
    EXPECT_EQ(drain(zstd), data);
    if (c.pledged) {
      EXPECT_EQ(zstd.bytes_left(), 0u);
    }
  }
}

TEST(ZstdStreamTest, EveryLevelStaysWithinTheWindowCap) {
  // With the size unknown libzstd takes each level's largest window; levels
  // outside 1 to 19 are taken as the nearest. The flush has libzstd begin the
  // frame before the end, which would tell it the size and fit the window.
  const Bytes data = bytes_of("diff");
  for (const int level : {-5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22}) {
    SCOPED_TRACE(level);
    VectorSink inner;
    ZstdSink sink(inner, {level, 0u, std::nullopt});
    sink.write(data.data(), data.size());
    sink.flush();
    sink.finish();
    // An undeclared size also keeps the frame from being a single segment, which window_of()
    // relies on.
    EXPECT_LE(window_of(inner.bytes()), std::uint64_t{1} << kZstdWindowLogMax);
    EXPECT_EQ(decompress(inner.bytes()), data);
  }
}

TEST(ZstdStreamTest, DamagedFramesAreRefused) {
  const Bytes content = mixed_bytes(200'000, 7);
  const Bytes frame = compress(content);
  const Bytes unsized = compress(content, 3, false);
  const Bytes ten = bytes_of("0123456789");
  const auto cut = [](const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // Takes its argument by value, so the frame shared by the other cases stays intact. The checksum
  // is the last field of a frame, so a flip at size() - 1 damages it and leaves the data alone.
  const auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x40;
    return bytes;
  };
  const auto joined = [](Bytes first, const Bytes& second) {
    append(first, second);
    return first;
  };
  // The hand-made frames are sound where they ask for nothing too large.
  ASSERT_EQ(decompress(raw_frame(kZstdWindowLogMax, ten.size(), ten)), ten);
  ASSERT_EQ(decompress(raw_frame(std::nullopt, ten.size(), ten)), ten);
  ASSERT_EQ(decompress(raw_frame(20, std::nullopt, ten)), ten);

  constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
  constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
  struct Case {
    const char* what;
    Bytes bytes;
    // Cases that leave this out set no bound on the size, so their refusal has to come from the
    // frame itself. That includes 2^40 declared bytes with only ten behind them.
    std::uint64_t max_content_size = kUnbounded;
  };
  // Cases with a declared size and those without end differently in drain(), by count or by a
  // short read, so several kinds of damage appear in both forms. The empty frame with a bad
  // checksum declares zero bytes: drain() then never reads, and the refusal must come before any
  // read.
  const Case cases[] = {
      {"nothing", {}},
      {"three bytes of the magic number", cut(frame, 3)},
      {"cut inside the header", cut(frame, 6)},
      {"cut in the middle", cut(frame, frame.size() / 2)},
      {"cut in the middle, size undeclared", cut(unsized, unsized.size() / 2)},
      {"the checksum's last byte missing", cut(frame, frame.size() - 1)},
      {"a byte flipped in the middle", flipped(frame, frame.size() / 2)},
      {"a byte flipped in the checksum", flipped(frame, frame.size() - 1)},
      {"nothing declared, a byte flipped in the checksum", flipped(compress({}), compress({}).size() - 1)},
      {"plain bytes", bytes_of("no frame, just bytes")},
      {"a window of 1 GiB", raw_frame(30, std::nullopt, ten)},
      {"a window of 1 GiB for ten declared bytes", raw_frame(30, ten.size(), ten)},
      {"a window one step above the cap", raw_frame(kZstdWindowLogMax + 1, std::nullopt, ten)},
      {"a window of 2^27 with long matches, by libzstd", long_window_frame(mixed_bytes(300'000, 3))},
      {"a single segment of 2^40 bytes", raw_frame(std::nullopt, kHuge, ten)},
      {"2^40 bytes declared, 1 GiB allowed", raw_frame(20, kHuge, ten), std::uint64_t{1} << 30},
      {"2^40 bytes declared, no bound", raw_frame(20, kHuge, ten)},
      {"fewer bytes declared than held", raw_frame(20, 4, ten)},
      {"two frames", joined(frame, frame)},
      {"two frames, sizes undeclared", joined(unsized, unsized)},
      {"a skippable frame after", joined(frame, skippable_frame())},
      {"a skippable frame before", joined(skippable_frame(), frame)},
      {"a byte after", joined(frame, {0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Construction and reading share the try block, as a header may be refused at once and damaged
    // data only on the way.
    try {
      MemorySource source(c.bytes);
      ZstdSource zstd(source, c.max_content_size);
      drain(zstd);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), Errc::damaged_diff);
      EXPECT_EQ(error.role(), FileRole::diff);
      EXPECT_TRUE(is_faulty_diff(error.code()));
    }
  }
}

TEST(DiffDecoderInput, PlainDiffsPassAsTheyAreAndCompressedOnesAreDecompressed) {
  const Bytes plain = mixed_bytes(200'000, 5);
  struct Case {
    const char* what;
    Bytes bytes;
    bool compressed;
  };
  // Fewer than the four bytes of the magic number count as plain here, and so does empty input,
  // although ZstdSource refuses both when given them directly.
  const Case cases[] = {
      {"plain", plain, false},
      {"nothing", {}, false},
      {"three bytes of a magic number", {0x28, 0xB5, 0x2F}, false},
      {"compressed", compress(plain), true},
      {"compressed, size undeclared", compress(plain, 1, false), true},
  };
  for (const Case& c : cases) {
    for (const bool random_access : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (random_access ? ", random access" : ", stream only"));
      MemorySource memory(c.bytes);
      StreamOnly stream(c.bytes);
      // The two types share only a base, so one branch needs the cast to give the conditional a
      // common type.
      ByteSource& source = random_access ? static_cast<ByteSource&>(memory) : stream;
      DiffDecoder input(source);
      EXPECT_EQ(input.compressed(), c.compressed);
      // On a stream, bytes looked at to tell the kinds apart cannot be read again from the source,
      // so this also checks that content() still begins with them.
      EXPECT_EQ(drain(input.content()), c.compressed ? plain : c.bytes);
      // Identity is asked only of sources with random access; for a bare stream just the bytes
      // must agree.
      if (random_access && !c.compressed) {
        EXPECT_EQ(&input.content(), &source);
      }
    }
  }
}

TEST(DiffDecoderInput, APlainDiffFileIsItsOwnStream) {
  // So that the result's sink can still copy its literals inside the kernel.
  TempDir dir;
  write_file(dir / "plain.dif", bytes_of("plain diff bytes"));
  FileSource file(dir / "plain.dif", FileRole::diff);
  DiffDecoder input(file);
  EXPECT_FALSE(input.compressed());
  EXPECT_EQ(&input.content(), &file);
}

TEST(DiffDecoderInput, ASkippableFrameFirstIsADamagedCompressedDiff) {
  Bytes bytes = skippable_frame();
  append(bytes, compress(bytes_of("diff")));
  for (const bool random_access : {true, false}) {
    SCOPED_TRACE(random_access);
    MemorySource memory(bytes);
    StreamOnly stream(bytes);
    try {
      // content() is never touched, so the constructor itself must refuse. Taking the bytes for a
      // plain diff would end in the failure below.
      DiffDecoder input(random_access ? static_cast<ByteSource&>(memory) : stream);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), Errc::damaged_diff);
    }
  }
}

// Any exit code but 0 counts as not installed, and the tests that need the program are then
// skipped, not failed.
bool zstd_program_installed() { return run_program("zstd", {"-q", "-V"}, ".").exit_code == 0; }

TEST(ZstdProgramTest, ReadsOurFrames) {
  if (!zstd_program_installed()) GTEST_SKIP() << "no zstd program";
  TempDir dir;
  const Bytes data = mixed_bytes(3 * kMiB, 11);
  for (const bool pledged : {true, false}) {
    SCOPED_TRACE(pledged);
    {
      // The inner block ends the lifetime of both sinks before the program opens the file by name.
      FileSink file(dir / "d.dif.zst");
      ZstdSink sink(file, {3, 2u, pledged ? std::optional<std::uint64_t>(data.size()) : std::nullopt});
      sink.write(data.data(), data.size());
      sink.finish();
    }
    EXPECT_EQ(run_program("zstd", {"-q", "-t", "d.dif.zst"}, dir.path().string()).exit_code, 0);
    const ProgramResult decoded = run_program("zstd", {"-q", "-d", "-c", "d.dif.zst"}, dir.path().string());
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(bytes_of(decoded.output), data);
  }
}

TEST(ZstdProgramTest, ItsFramesReadBack) {
  if (!zstd_program_installed()) GTEST_SKIP() << "no zstd program";
  TempDir dir;
  const Bytes data = mixed_bytes(kMiB + 12345, 13);
  write_file(dir / "d.dif", data);
  // The last two leave out the checksum and the declared size, so a reader may insist on neither.
  const std::vector<std::string> variants[] = {{}, {"-1"}, {"-19"}, {"--no-check"}, {"--no-content-size"}};
  for (const std::vector<std::string>& options : variants) {
    SCOPED_TRACE(options.empty() ? "default" : options[0]);
    // -f lets each round overwrite the d.dif.zst of the round before; without it the program would
    // refuse to replace the file.
    std::vector<std::string> args = {"-q", "-f"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("d.dif");
    ASSERT_EQ(run_program("zstd", args, dir.path().string()).exit_code, 0);
    FileSource file(dir / "d.dif.zst", FileRole::diff);
    DiffDecoder input(file);
    EXPECT_TRUE(input.compressed());
    EXPECT_EQ(drain(input.content()), data);
  }
}

}  // namespace
}  // namespace morvel_core::test
